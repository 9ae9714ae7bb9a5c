#pragma once

#include "ui/spellcheck/method_channel.h"

#include <QHash>
#include <QString>

#include <memory>

namespace orvo {

// The desktop's native side of the utilities channel, in process: answers
// "SpellCheck.initiateSpellCheck" ([language tag, text]) with one
// {"startIndex", "endIndex", "suggestions"} per misspelt word, positions in
// UTF-16 units of the text it was given. "en-US" maps to the en_US dictionary.
// A request is answered on a worker thread: suggestions cost tens of milliseconds per
// unknown word, and a composer's text may hold many.
class HunspellSpellCheckHost : public MethodChannel {
public:
    static constexpr const char* kChannelName = "com.vuzozevu.vivadodu/utilities";
    static constexpr const char* kSpellCheckMethod = "SpellCheck.initiateSpellCheck";

    explicit HunspellSpellCheckHost(QString dictionaryDir = QString());
    ~HunspellSpellCheckHost() override;

    QString name() const override { return QString::fromLatin1(kChannelName); }
    Task<Json> invokeMethod(QString method, Json arguments) override;

    // The reply for one text (synchronous; throws on an unknown language).
    Json check(const QString& languageTag, const QString& text);

private:
    // One dictionary, loaded on first use and used by one request at a time; a worker keeps
    // it alive past the host.
    class Hunspell;
    struct Speller;
    std::shared_ptr<Speller> dictionary(const QString& languageTag);
    static Json checkWith(Speller& speller, const QString& text);

    QString m_dictionaryDir;
    QHash<QString, std::shared_ptr<Speller>> m_dictionaries;
};

} // namespace orvo
