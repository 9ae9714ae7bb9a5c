/*
 * Finds the misspelt words of a text with Hunspell, whose library is opened at run time. A request
 * is validated and its dictionary looked up on the calling thread, then `checkWith` walks the
 * words on a worker; `check` does the same work synchronously. The spellers are cached by language
 * and shared by pointer, so a running worker does not depend on the host. Each has a mutex that
 * covers both loading and use, whereas the cache itself has no lock and must not be touched from
 * the worker.
 */
#include "ui/spellcheck/hunspell_spell_check_host.h"

#include "foundation/async/run_on_worker.h"
#include "foundation/errors/argument_error.h"
#include "foundation/platform/dynamic_symbols.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <hunspell.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvo {
namespace {

// Limits of one request: the channel's text is the composer's, which is bounded,
// but the host still refuses what no composer sends.
constexpr qsizetype kMaxText = 100'000;
// Counted in UTF-16 units. A longer word is passed over without a report, unlike a text that is
// too long, which is refused.
constexpr qsizetype kMaxWord = 100;

// Keeps segments such as "2024" away from the dictionary: without a letter there is nothing to
// spell.
bool hasLetter(QStringView word) {
    for (QChar c : word) {
        if (c.isLetter()) {
            return true;
        }
    }
    return false;
}

// Hunspell's C entry points, resolved when the first check runs: the library is needed
// only once someone types, and linking it would load it at every start.
struct HunspellLibrary {
    // The types come from the declarations in hunspell.h. `decltype` does not evaluate its
    // operand, so the binary gets no link dependency on these functions.
    decltype(&::Hunspell_create) create = nullptr;
    decltype(&::Hunspell_destroy) destroy = nullptr;
    decltype(&::Hunspell_spell) spell = nullptr;
    decltype(&::Hunspell_suggest) suggest = nullptr;
    decltype(&::Hunspell_free_list) freeList = nullptr;
};

// Opened once per process and kept; a missing library or entry point throws, naming it,
// every time a check asks.
const HunspellLibrary& hunspellLibrary() {
    static const char* const kFile = "libhunspell-1.7.so.0";
    // Outlives the one attempt to load, so later calls throw the same message without trying
    // again. It is declared before `api` because the initializer below writes to it.
    static std::string error;
    static const HunspellLibrary api = [] {
        HunspellLibrary entry;
        void* library = openLibrary(kFile, "spelling", error);
        // The empty entry relies on `openLibrary` having put its reason into `error`: the test at
        // the end goes by that text, not by null pointers.
        if (library == nullptr) {
            return entry;
        }
        std::string missing;
        resolveSymbol(library, "Hunspell_create", entry.create, missing);
        resolveSymbol(library, "Hunspell_destroy", entry.destroy, missing);
        resolveSymbol(library, "Hunspell_spell", entry.spell, missing);
        resolveSymbol(library, "Hunspell_suggest", entry.suggest, missing);
        resolveSymbol(library, "Hunspell_free_list", entry.freeList, missing);
        if (!missing.empty()) {
            error = std::string("The spelling library ") + kFile + " has no " + missing;
            ::dlclose(library);
            // A fresh, empty table is returned, since the addresses already resolved in `entry`
            // point into the library just closed.
            return HunspellLibrary{};
        }
        return entry;
    }();
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
    return api;
}

} // namespace

// One loaded dictionary; the library stays loaded for the rest of the process.
class HunspellSpellCheckHost::Hunspell {
public:
    Hunspell(const char* aff, const char* dic)
        : m_api(hunspellLibrary())
        , m_handle(m_api.create(aff, dic)) {
        // Throwing from the constructor means that the destructor does not run, so `destroy` is
        // not called with a null handle.
        if (m_handle == nullptr) {
            throw std::runtime_error("The spelling dictionary could not be loaded");
        }
    }
    ~Hunspell() { m_api.destroy(m_handle); }
    // The object owns its handle; a copy would destroy the same handle a second time.
    Hunspell(const Hunspell&) = delete;
    Hunspell& operator=(const Hunspell&) = delete;

    bool spell(const std::string& word) { return m_api.spell(m_handle, word.c_str()) != 0; }
    std::vector<std::string> suggest(const std::string& word) {
        char** list = nullptr;
        const int count = m_api.suggest(m_handle, &list, word.c_str());
        std::vector<std::string> suggestions;
        // A negative count is raised to 0 first, as the cast to an unsigned size would turn it
        // into a huge reservation.
        suggestions.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            suggestions.emplace_back(list[i]);
        }
        // The words were copied into strings above, so the list can go back to Hunspell, which
        // allocated it.
        if (list != nullptr) {
            m_api.freeList(m_handle, &list, count);
        }
        return suggestions;
    }

private:
    // Must stay declared before `m_handle`: members are initialized in this order, and creating
    // the handle already calls through `m_api`.
    const HunspellLibrary& m_api;
    Hunhandle* m_handle;
};

HunspellSpellCheckHost::HunspellSpellCheckHost(QString dictionaryDir)
    : m_dictionaryDir(dictionaryDir.isEmpty() ? QStringLiteral(ORVO_HUNSPELL_DIR)
                                              : std::move(dictionaryDir)) {}

HunspellSpellCheckHost::~HunspellSpellCheckHost() = default;

// One language's dictionary. The paths are set before the object is shared and do not change
// afterwards; only the loaded dictionary needs the mutex.
struct HunspellSpellCheckHost::Speller {
    QString aff;
    QString dic;
    std::mutex mutex;
    std::unique_ptr<Hunspell> hunspell; // under `mutex`, loaded by the first check
};

std::shared_ptr<HunspellSpellCheckHost::Speller>
HunspellSpellCheckHost::dictionary(const QString& languageTag) {
    // "en-US" becomes "en_US", and a bare "de" passes as well. "zh-Hant-TW" is refused, since the
    // pattern takes at most one part after the language.
    QString name = languageTag;
    name.replace(u'-', u'_');
    // Only a plain tag names a file: no path can come in through the channel.
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}(_[A-Za-z0-9]{2,8})?$"));
    if (!tag.match(name).hasMatch()) {
        throw ArgumentError(QStringLiteral("Unsupported language: ") + languageTag);
    }
    if (auto it = m_dictionaries.find(name); it != m_dictionaries.end()) {
        return *it;
    }
    const QDir dir(m_dictionaryDir);
    auto speller = std::make_shared<Speller>();
    speller->aff = dir.filePath(name + QStringLiteral(".aff"));
    speller->dic = dir.filePath(name + QStringLiteral(".dic"));
    // Tested before the entry is cached, so a language without files is looked for again on the
    // next request. The files are only checked for here; loading them is left to `checkWith`,
    // which normally runs on the worker.
    if (!QFileInfo::exists(speller->aff) || !QFileInfo::exists(speller->dic)) {
        throw ArgumentError(QStringLiteral("No dictionary for language: ") + languageTag);
    }
    m_dictionaries.insert(name, speller);
    return speller;
}

Json HunspellSpellCheckHost::check(const QString& languageTag, const QString& text) {
    if (text.size() > kMaxText) {
        throw ArgumentError(QStringLiteral("Text too long for a spell check"));
    }
    const std::shared_ptr<Speller> speller = dictionary(languageTag);
    return checkWith(*speller, text);
}

// Static, so a worker needs only the speller and not the host. The lock is held for the whole
// text: a second request for the same language waits, while other languages go on in parallel.
Json HunspellSpellCheckHost::checkWith(Speller& dictionary, const QString& text) {
    const std::lock_guard lock(dictionary.mutex);
    // If loading throws, the pointer stays null and the next check tries again.
    if (!dictionary.hunspell) {
        dictionary.hunspell = std::make_unique<Hunspell>(QFile::encodeName(dictionary.aff).constData(),
                                                         QFile::encodeName(dictionary.dic).constData());
    }
    Hunspell& speller = *dictionary.hunspell;
    Json reply = Json::array();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0) {
            break;
        }
        const QStringView word = QStringView(text).mid(start, end - start);
        // The finder also stops after spaces and punctuation; `EndOfItem` singles out the
        // boundaries that close a word. In "Helo, you" the segments are 0-4, 4-5, 5-6 and 6-9, and
        // only the first and last are looked up.
        if ((finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem) && hasLetter(word) &&
            word.size() <= kMaxWord) {
            // Hunspell works on the dictionary's encoding (UTF-8 for Debian's).
            const std::string utf8 = word.toUtf8().toStdString();
            if (!speller.spell(utf8)) {
                Json suggestions = Json::array();
                for (const std::string& s : speller.suggest(utf8)) {
                    suggestions.push_back(s);
                }
                // The end is exclusive: if the dictionary rejects "Helo" at the start of a text,
                // the entry has startIndex 0 and endIndex 4.
                reply.push_back(Json{{"startIndex", start}, {"endIndex", end}, {"suggestions", suggestions}});
            }
        }
        // Moves on for skipped segments too, so that the next one begins where this one ended.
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
    const QString text = QString::fromStdString(arguments[1].get<std::string>());
    // `checkWith` sets no limit of its own and `check` is not on this path, so the length is
    // tested here as well, before a dictionary is looked up.
    if (text.size() > kMaxText) {
        throw ArgumentError(QStringLiteral("Text too long for a spell check"));
    }
    // Looked up before the switch to the worker, because `m_dictionaries` is not guarded. From
    // here on the job holds its own share of the speller.
    std::shared_ptr<Speller> speller = dictionary(QString::fromStdString(arguments[0].get<std::string>()));
    // Off the interface thread; the text goes in by value and the reply comes back by value.
    co_return co_await runOnWorker(
        [speller = std::move(speller), text] { return checkWith(*speller, text); });
}

} // namespace orvo
