#pragma once

#include "features/ombrix/room/ombrix_booking_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/dialogs/alert_dialog.h"
#include "vcclient/proto/chat.pb.h"

#include <memory>

class QLabel;
class QProgressBar;
class QToolButton;

namespace orvo {

class ErrorPlaceholder;

// The appointment behind a message's booked button: asked for when the dialog opens, shown
// with its place, day, times, time zone and address, or the failure; its close button
// closes it whatever the request does.
class SchedulerPreviewDialog : public AlertDialog {
public:
    static constexpr const char* kRouteName = "SchedulerPreviewDialog";

    SchedulerPreviewDialog(std::unique_ptr<OmbrixBookingCubit> booking, QWidget* parent = nullptr);
    ~SchedulerPreviewDialog() override;

    // Completes when the dialog closes.
    static Task<> show(Navigator& navigator, OmbrixBookingCubit::FetchBooking fetch,
                       ::orvo_protobuf::chat::Attachment::Booking booking);

    QToolButton* closeButton() const { return m_close; }
    QLabel* resourceName() const { return m_name; }
    QLabel* dateLine() const { return m_date; }
    QLabel* timeLine() const { return m_times; }
    QLabel* timezoneLine() const { return m_timezone; }
    QLabel* addressLine() const { return m_address; }
    ErrorPlaceholder* error() const { return m_error; }
    OmbrixBookingCubit& booking() { return *m_booking; }

private:
    void render(const OmbrixBookingState& state);

    std::unique_ptr<OmbrixBookingCubit> m_booking;
    QToolButton* m_close = nullptr;
    QProgressBar* m_progress = nullptr;
    ErrorPlaceholder* m_error = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_date = nullptr;
    QLabel* m_times = nullptr;
    QLabel* m_timezone = nullptr;
    QLabel* m_nameAgain = nullptr;
    QLabel* m_address = nullptr;
    Subscription m_subscription;
};

} // namespace orvo
