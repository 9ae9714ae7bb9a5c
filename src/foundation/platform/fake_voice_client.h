#pragma once

#include "foundation/errors/argument_error.h"
#include "foundation/platform/voice_client_layer.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace orvo {

// A scriptable voice client for state-holder tests: records what it was asked and
// raises the events a test gives it.
class FakeVoiceClient : public VoiceClientLayer {
public:
    struct Placed {
        QString from;
        QString to;
        std::map<QString, QString> customParameters;
    };

    void registerClient(QString identity, QString displayName) override {
        registered = {identity, displayName};
    }
    void setAccessToken(QString token) override { accessToken = std::move(token); }
    Task<bool> hasMicrophonePermission() override { co_return microphoneGranted; }
    void requestMicrophonePermission() override { ++permissionRequests; }
    void place(QString from, QString to, std::map<QString, QString> customParameters) override {
        if (placeFails) {
            throw StateError(QStringLiteral("The call could not be placed"));
        }
        placed.push_back({std::move(from), std::move(to), std::move(customParameters)});
    }
    void hangUp() override { ++hangUps; }
    void setMuted(bool muted) override { mutes.push_back(muted); }

    // Raises a call event (delivered in a later turn, like the real client's).
    void raise(VoiceCallEvent event) { m_events.add(event); }

    std::optional<std::pair<QString, QString>> registered;
    QString accessToken;
    bool microphoneGranted = true;
    bool placeFails = false;
    int permissionRequests = 0;
    std::vector<Placed> placed;
    int hangUps = 0;
    std::vector<bool> mutes;
};

} // namespace orvo
