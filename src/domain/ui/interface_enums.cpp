/*
 * Gives the interface enumerations their text names and answers a few grouping questions about
 * them. The toName overloads are chosen by the enum type, and each passes its own list of names to
 * one shared lookup by position. A list must therefore follow the order of its enumerators in the
 * header.
 */
#include "domain/ui/interface_enums.h"

#include <array>

namespace orvo {
namespace {

// The position is checked by at(), which throws std::out_of_range when the list is too short.
// Names in the wrong order are not noticed and would simply give the wrong text.
template <std::size_t N, typename E> QString nameIn(const std::array<const char*, N>& names, E value) {
    return QString::fromLatin1(names.at(static_cast<std::size_t>(value)));
}

} // namespace

// Paused and stopped playback still count as playing; the initial state belongs to neither this
// group nor the recording one.
bool isPlayingState(PlaybackControlsState state) {
    return state == PlaybackControlsState::playing || state == PlaybackControlsState::playingPaused ||
           state == PlaybackControlsState::playingStopped;
}

bool isRecordingState(PlaybackControlsState state) {
    return state == PlaybackControlsState::recording || state == PlaybackControlsState::recordingPaused ||
           state == PlaybackControlsState::recordingStopped;
}

// The comparison is exact and case-sensitive, so "Audio" gives none. The text "none" has no branch
// of its own and reaches the same result through the fallback.
HelpOption helpOptionFromName(const QString& text) {
    if (text == QLatin1String("audio")) {
        return HelpOption::audio;
    }
    if (text == QLatin1String("video")) {
        return HelpOption::video;
    }
    if (text == QLatin1String("mute")) {
        return HelpOption::mute;
    }
    return HelpOption::none;
}

// True for two of the eleven intents; a new unlocking intent has to be added here as well.
bool isUnlock(LockPinIntent intent) {
    return intent == LockPinIntent::unlockApp || intent == LockPinIntent::unlockTimeout;
}

QString toName(ChatsSegment value) {
    return nameIn(std::array<const char*, 2>{"primary", "secondary"}, value);
}

QString toName(CallsSegment value) {
    return nameIn(std::array<const char*, 2>{"all", "missed"}, value);
}

QString toName(CommonSegment value) {
    return nameIn(std::array<const char*, 2>{"all", "starred"}, value);
}

QString toName(FilesViewMode value) {
    return nameIn(std::array<const char*, 2>{"list", "grid"}, value);
}

QString toName(ChatRoomInputMode value) {
    return nameIn(std::array<const char*, 3>{"normal", "record", "select"}, value);
}

QString toName(SearchSection value) {
    return nameIn(std::array<const char*, 4>{"conversationContacts", "subjects", "messages", "contacts"},
                  value);
}

QString toName(PlaybackControlsState value) {
    return nameIn(std::array<const char*, 7>{"initial", "playing", "playingPaused", "playingStopped",
                                             "recording", "recordingPaused", "recordingStopped"},
                  value);
}

// helpOptionFromName reads these texts back, so a renamed entry must be changed in both places.
QString toName(HelpOption value) {
    return nameIn(std::array<const char*, 4>{"none", "audio", "video", "mute"}, value);
}

QString toName(CallDeniedReason value) {
    return nameIn(std::array<const char*, 3>{"busy", "declined", "timeout"}, value);
}

// deletePin, at position 6, is written as "delete", a word C++ reserves and so cannot use as an
// enumerator. The other names equal their enumerators.
QString toName(LockPinIntent value) {
    return nameIn(std::array<const char*, 11>{"change", "confirmFirstRun", "confirmNewPin",
                                              "confirmPinEnforced", "confirmUpdateExpired", "createPin",
                                              "delete", "firstRun", "unlockApp", "unlockTimeout",
                                              "updateExpired"},
                  value);
}

// Some names also occur in LockPinIntent, but at other positions: unlockApp is 2 here and 8 there.
// Values must not be cast from one type to the other.
QString toName(LockPasswordIntent value) {
    return nameIn(
        std::array<const char*, 4>{"confirmPinDelete", "confirmPinReset", "unlockApp", "unlockTimeout"},
        value);
}

QString toName(CredentialsChangeReason value) {
    return nameIn(std::array<const char*, 3>{"changedEmail", "passwordChanged", "resetPassword"}, value);
}

// The entries match the enumerators one to one, so a new validation error needs its name at the
// same position and a larger array size.
QString toName(ReportErrorType value) {
    return nameIn(std::array<const char*, 6>{"emptyDescription", "emptyEmail", "emptyPassword",
                                             "emptySubject", "invalidEmail", "passwordShort"},
                  value);
}

} // namespace orvo
