#include "ui/spellcheck/hunspell_spell_check_host.h"

#include "foundation/errors/argument_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <hunspell.hxx>

namespace orvo {
namespace {

// Limits of one request: the channel's text is the composer's, which is bounded,
// but the host still refuses what no composer sends.
constexpr qsizetype kMaxText = 100'000;
constexpr qsizetype kMaxWord = 100;

bool hasLetter(QStringView word) {
    for (QChar c : word) {
        if (c.isLetter()) {
            return true;
        }
    }
    return false;
}

} // namespace

HunspellSpellCheckHost::HunspellSpellCheckHost(QString dictionaryDir)
    : m_dictionaryDir(dictionaryDir.isEmpty() ? QStringLiteral(ORVO_HUNSPELL_DIR)
                                              : std::move(dictionaryDir)) {}

HunspellSpellCheckHost::~HunspellSpellCheckHost() = default;

Hunspell& HunspellSpellCheckHost::dictionary(const QString& languageTag) {
    QString name = languageTag;
    name.replace(u'-', u'_');
    // Only a plain tag names a file: no path can come in through the channel.
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}(_[A-Za-z0-9]{2,8})?$"));
    if (!tag.match(name).hasMatch()) {
        throw ArgumentError(QStringLiteral("Unsupported language: ") + languageTag);
    }
    if (auto it = m_dictionaries.find(name); it != m_dictionaries.end()) {
        return **it;
    }
    const QDir dir(m_dictionaryDir);
    const QString aff = dir.filePath(name + QStringLiteral(".aff"));
    const QString dic = dir.filePath(name + QStringLiteral(".dic"));
    if (!QFileInfo::exists(aff) || !QFileInfo::exists(dic)) {
        throw ArgumentError(QStringLiteral("No dictionary for language: ") + languageTag);
    }
    auto speller =
        std::make_shared<Hunspell>(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
    m_dictionaries.insert(name, speller);
    return *speller;
}

Json HunspellSpellCheckHost::check(const QString& languageTag, const QString& text) {
    if (text.size() > kMaxText) {
        throw ArgumentError(QStringLiteral("Text too long for a spell check"));
    }
    Hunspell& speller = dictionary(languageTag);
    Json reply = Json::array();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0) {
            break;
        }
        const QStringView word = QStringView(text).mid(start, end - start);
        if ((finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem) && hasLetter(word) &&
            word.size() <= kMaxWord) {
            // Hunspell works on the dictionary's encoding (UTF-8 for Debian's).
            const std::string utf8 = word.toUtf8().toStdString();
            if (!speller.spell(utf8)) {
                Json suggestions = Json::array();
                for (const std::string& s : speller.suggest(utf8)) {
                    suggestions.push_back(s);
                }
                reply.push_back(Json{{"startIndex", start}, {"endIndex", end}, {"suggestions", suggestions}});
            }
        }
        start = end;
    }
    return reply;
}

Task<Json> HunspellSpellCheckHost::invokeMethod(QString method, Json arguments) {
    if (method != QLatin1String(kSpellCheckMethod)) {
        throw ArgumentError(QStringLiteral("Unknown method: ") + method);
    }
    if (!arguments.is_array() || arguments.size() != 2 || !arguments[0].is_string() ||
        !arguments[1].is_string()) {
        throw ArgumentError(QStringLiteral("SpellCheck.initiateSpellCheck takes [language, text]"));
    }
    co_return check(QString::fromStdString(arguments[0].get<std::string>()),
                    QString::fromStdString(arguments[1].get<std::string>()));
}

} // namespace orvo
