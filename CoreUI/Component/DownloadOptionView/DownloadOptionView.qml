import QtQuick
import Melvaron.CoreUI

// The song's download options: the owner's controller produces the chosen file, and the
// file then goes to the save dialog. A failed download is reported as a toast. The
// panel claims nothing about the account's downloads: it shows no description.
DownloadOptionViewCore {
    id: root
}
