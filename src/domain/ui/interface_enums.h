#pragma once

#include <QString>

namespace orvo {

// Small enumerations of the screens. None is stored by index.

enum class ChatsSegment { primary, secondary }; // conversation list: all or starred
enum class CallsSegment { all, missed };        // call history filter
enum class CommonSegment { all, starred };      // two-way list filter
enum class FilesViewMode { list, grid };        // layout of the media-files page
enum class ChatRoomInputMode { normal, record, select };
// The kind of a toast bar: its colour and icon.
enum class FlushbarType { info, success, error };
// Sections of the global search, shown in this order.
enum class SearchSection { conversationContacts, subjects, messages, contacts };

// State of the voice recorder and player.
enum class PlaybackControlsState {
    initial,
    playing,
    playingPaused,
    playingStopped,
    recording,
    recordingPaused,
    recordingStopped,
};
bool isPlayingState(PlaybackControlsState state);
bool isRecordingState(PlaybackControlsState state);

// The problem one party of a video call reports to the other, sent by name.
enum class HelpOption { none, audio, video, mute };
// "audio", "video" and "mute" give their value; any other text is none.
HelpOption helpOptionFromName(const QString& text);

enum class CallDeniedReason { busy, declined, timeout };

// Why the PIN screen is shown.
enum class LockPinIntent {
    change,
    confirmFirstRun,
    confirmNewPin,
    confirmPinEnforced,
    confirmUpdateExpired,
    createPin,
    deletePin, // "delete"
    firstRun,
    unlockApp,
    unlockTimeout,
    updateExpired,
};
bool isUnlock(LockPinIntent intent);

// Why the password screen is shown.
enum class LockPasswordIntent { confirmPinDelete, confirmPinReset, unlockApp, unlockTimeout };

// Why the server reports changed login credentials.
enum class CredentialsChangeReason { changedEmail, passwordChanged, resetPassword };

// Validation errors of the support and error-report forms.
enum class ReportErrorType {
    emptyDescription,
    emptyEmail,
    emptyPassword,
    emptySubject,
    invalidEmail,
    passwordShort
};

QString toName(ChatsSegment value);
QString toName(CallsSegment value);
QString toName(CommonSegment value);
QString toName(FilesViewMode value);
QString toName(ChatRoomInputMode value);
QString toName(SearchSection value);
QString toName(PlaybackControlsState value);
QString toName(HelpOption value);
QString toName(CallDeniedReason value);
QString toName(LockPinIntent value);
QString toName(LockPasswordIntent value);
QString toName(CredentialsChangeReason value);
QString toName(ReportErrorType value);

} // namespace orvo
