/*
 * Turns samples and their marks into rows for a QML list. sampleRows() joins samples and titles by
 * position and asks the owner's model for the preview and loading marks. setRows() then compares
 * the new rows with those held and announces a reset, or data changes and inserts, so views redo
 * no more than needed.
 */
#include "SampleListModel.h"

#include <QHash>

void SampleListModel::setRows(const QList<Row> &rows)
{
    const auto sameSample = [](const Row &a, const Row &b) { return a.sample.id == b.sample.id; };
    const qsizetype kept = std::min(m_rows.size(), rows.size());
    const bool prefixKept = std::equal(m_rows.begin(), m_rows.begin() + kept, rows.begin(), sameSample);
    // Growth at the end is the only change of length handled without a reset. From ids a, b the
    // list a, b, c is growth, while a alone (shorter) or b, a (reordered) resets the model.
    if (!prefixKept || rows.size() < m_rows.size()) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        emit countChanged();
        return;
    }
    for (qsizetype i = 0; i < kept; ++i) {
        const Row &now = rows[i];
        Row &was = m_rows[i];
        const bool changed = was.title != now.title || was.isPlaying != now.isPlaying
                             || was.isSelected != now.isSelected || was.isPreviewing != now.isPreviewing
                             || was.isLoading != now.isLoading || !(was.sample == now.sample);
        // Stored before the signal, because views answer dataChanged by calling data(), which must
        // already give the new values.
        was = now;
        if (changed)
            emit dataChanged(index(int(i)), index(int(i)));
    }
    if (rows.size() > kept) {
        // Qt takes both ends of the range as inclusive: growing from 20 to 40 rows announces 20 to
        // 39. The append has to stand between the begin and end calls.
        beginInsertRows({}, int(kept), int(rows.size() - 1));
        m_rows.append(rows.mid(kept));
        endInsertRows();
        emit countChanged();
    }
}

const V3Sample *SampleListModel::sample(int row) const
{
    // The pointer leads into m_rows, so use it only until the next setRows().
    return row >= 0 && row < m_rows.size() ? &m_rows[row].sample : nullptr;
}

std::optional<V3Sample> SampleListModel::sampleWithId(const QString &id) const
{
    for (const Row &row : m_rows)
        if (row.sample.id == id)
            return row.sample;
    return std::nullopt;
}

int SampleListModel::rowCount(const QModelIndex &parent) const
{
    // In a flat list no row has children, so a valid parent has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SampleListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case IdRole: return row.sample.id;
    case Qt::DisplayRole:
    case TitleRole: return row.title;
    case PlayingRole: return row.isPlaying;
    case SelectedRole: return row.isSelected;
    case PreviewingRole: return row.isPreviewing;
    case LoadingRole: return row.isLoading;
    default: return {};
    }
}

QHash<int, QByteArray> SampleListModel::roleNames() const
{
    return {{IdRole, "sampleId"},
            {TitleRole, "title"},
            {PlayingRole, "isPlaying"},
            {SelectedRole, "isSelected"},
            {PreviewingRole, "isPreviewing"},
            {LoadingRole, "isLoading"}};
}

namespace SampleRowTitles {

QString baseTitle(const V3Sample &sample)
{
    return sample.instrumentName + QLatin1Char(' ') + (sample.genres.isEmpty() ? QString() : sample.genres.first());
}

QStringList titles(const QList<V3Sample> &samples, bool alwaysNumbered)
{
    QStringList bases;
    QHash<QString, int> total;
    // Totals have to be known before the first title is made. "Piano Jazz", "Bass Funk", "Piano
    // Jazz" become "Piano Jazz 1", "Bass Funk", "Piano Jazz 2"; with alwaysNumbered the middle one
    // is "Bass Funk 1".
    for (const V3Sample &s : samples) {
        bases.append(baseTitle(s));
        ++total[bases.last()];
    }
    QHash<QString, int> seen;
    QStringList out;
    for (const QString &base : bases) {
        const int ordinal = ++seen[base];
        out.append(alwaysNumbered || total.value(base) > 1 ? base + QLatin1Char(' ') + QString::number(ordinal) : base);
    }
    return out;
}

} // namespace SampleRowTitles

QList<SampleListModel::Row> sampleRows(const QList<V3Sample> &samples, const QStringList &titles,
                                       const std::optional<QString> &playingId,
                                       const std::optional<QString> &selectedId, const SampleSelectable &model)
{
    QList<SampleListModel::Row> rows;
    rows.reserve(samples.size());
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const V3Sample &s = samples[i];
        // An unset playing or selected id equals no sample id, so it marks no row. A missing title
        // becomes an empty string.
        rows.append({s, titles.value(i), playingId == s.id, selectedId == s.id, model.isPreviewing(s),
                     model.isLoadingSample(s)});
    }
    return rows;
}
