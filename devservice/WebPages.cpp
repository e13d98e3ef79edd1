// Stand-ins for the web site's pages that the app links to (the FAQ, the
// licence, the privacy policy), so that its links open something in the
// development environment. "/ja" in front gives the Japanese page.
#include "devservice/ServiceImpl.h"

namespace devservice {
namespace {

struct WebPage {
    const char *path;
    const char *titleEn;
    const char *titleJa;
    // Sections, each with an id that a link's fragment may name.
    struct Section {
        const char *id;
        const char *headingEn;
        const char *headingJa;
    };
    std::vector<Section> sections;
};

const std::vector<WebPage> &pages()
{
    static const std::vector<WebPage> all{
        {"/vorl/license",
         "License",
         "ライセンス",
         {{"license", "License", "ライセンス"}, {"faq", "Frequently asked questions", "よくある質問"}}},
        {"/vorl/privacy",
         "Privacy policy",
         "プライバシーポリシー",
         {{"privacy", "Privacy policy", "プライバシーポリシー"}}},
    };
    return all;
}

// The page at `path` and whether it is the Japanese one.
std::optional<std::pair<const WebPage *, Language>> pageAt(const std::string &path)
{
    const bool japanese = path.rfind("/ja/", 0) == 0;
    const std::string rest = japanese ? path.substr(3) : path;
    for (const WebPage &page : pages())
        if (rest == page.path)
            return std::pair{&page, japanese ? Language::ja : Language::en};
    return std::nullopt;
}

} // namespace

bool Service::Impl::isWebPage(const std::string &path)
{
    return pageAt(path).has_value();
}

void Service::Impl::webPage(const std::string &path, httplib::Response &response)
{
    const auto [page, language] = *pageAt(path);
    const QString title = localized(language, page->titleEn, page->titleJa);
    QString body = "<main><h1>" + title.toHtmlEscaped() + "</h1>";
    for (const WebPage::Section &section : page->sections)
        body += QStringLiteral("<section id=\"%1\"><h2>%2</h2><p>%3</p></section>")
                    .arg(QString::fromLatin1(section.id),
                         localized(language, section.headingEn, section.headingJa).toHtmlEscaped(),
                         localized(language, "The development service's stand-in for this page of the web site.",
                                   "開発用サービスが用意した、ウェブサイトのこのページの代わりです。")
                             .toHtmlEscaped());
    sendHtmlPage(response, 200, title, body + "</main>", language);
}

} // namespace devservice
