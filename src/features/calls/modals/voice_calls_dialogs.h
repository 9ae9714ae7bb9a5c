#pragma once

#include "database/entities/individual_entity.h"
#include "features/calls/dial_numbers_cubit.h"
#include "features/calls/quick_assisted_call_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace orvo {

class CallsCubit;
class Navigator;
class OrvoTextField;
class PrimaryButton;
class RegularTextInput;

// What the assisted-call dialogs need from the rest of the application.
struct AssistedCallContext {
    Navigator& navigator;
    // Reloaded after a confirmed request; may be null.
    CallsCubit* calls = nullptr;
    // The signed-in user's own mobile number, empty when none.
    std::function<QString()> workNumber;
    // The user's name order for contact names.
    std::function<QString(const IndividualEntity&)> formatName;
    // Opens the invitation screen prefilled with the digits; true when one was sent.
    std::function<Task<bool>(QString digits)> invite;
};

// The number fields' rule for a person's edit: digits only, shown dashed, at most 12
// characters (ten digits); an edit of a field that already holds 12 or more is refused,
// keeping `previous`. Text the dialogs set themselves does not go through it.
QString formatDialNumber(const QString& previous, const QString& edited);

// The dial pad: asks for the callback number, offers the last numbers used, and returns
// the accepted number (nothing when closed otherwise).
class VoiceCallsAddDialNumber : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"VoiceCallsAddDialNumber"};
    VoiceCallsAddDialNumber(Navigator& navigator, QString number, QWidget* parent = nullptr);
    ~VoiceCallsAddDialNumber() override;

    static Task<std::optional<QString>> show(Navigator& navigator, QString number);

    RegularTextInput* field() const { return m_field; }
    PrimaryButton* nextButton() const { return m_next; }
    // The rows of the used numbers; empty until the field is first edited.
    QList<QWidget*> usedNumberRows() const { return m_rows; }

private:
    void onEdited(const QString& text);
    Task<> loadUsedNumbers();
    void showUsedNumbers(const QStringList& numbers);
    void accept();

    Navigator& m_navigator;
    std::unique_ptr<DialNumbersCubit> m_numbers = std::make_unique<DialNumbersCubit>();
    RegularTextInput* m_field;
    QVBoxLayout* m_list;
    PrimaryButton* m_next;
    QList<QWidget*> m_rows;
    bool m_settingText = false;
};

// The request's progress and result, following the dialog's holder; closes with true
// after a success and false after a failure.
class RequestAssistedCallDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"RequestAssistedCallDialog"};
    explicit RequestAssistedCallDialog(QuickAssistedCallCubit& cubit, QWidget* parent = nullptr);
    static Task<bool> show(Navigator& navigator, QuickAssistedCallCubit& cubit);

    QLabel* titleLabel() const { return m_title; }
    QLabel* contentLabel() const { return m_content; }
    PrimaryButton* okButton() const { return m_ok; }

private:
    void render(const QuickAssistedCallState& state);

    QuickAssistedCallCubit& m_cubit;
    QLabel* m_title;
    QLabel* m_content;
    QWidget* m_progress;
    PrimaryButton* m_ok;
    Subscription m_subscription;
};

// The assisted-call dialog: the callee, the callback number (work or dialled) and the request.
class VoiceCallsAssistedCall : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"VoiceCallsAssistedCall"};
    VoiceCallsAssistedCall(AssistedCallContext context, QString phoneNumber, bool popToFirstScreen,
                           std::optional<IndividualEntity> contact, QWidget* parent = nullptr);
    ~VoiceCallsAssistedCall() override;

    static Task<> show(AssistedCallContext context, QString phoneNumber, bool popToFirstScreen,
                       std::optional<IndividualEntity> contact = std::nullopt);

    QuickAssistedCallCubit& cubit() { return *m_cubit; }
    QWidget* workTile() const { return m_workTile; }
    QWidget* dialTile() const { return m_dialTile; }
    PrimaryButton* requestButton() const { return m_request; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* badgeLabel() const { return m_badge; }
    std::optional<int> selectedOption() const { return m_selected; }
    const QString& dialledNumber() const { return m_dialled; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void shortTap(int option);
    Task<> longTap(int option);
    Task<> requestCall();

    AssistedCallContext m_context;
    bool m_popToFirstScreen;
    std::unique_ptr<QuickAssistedCallCubit> m_cubit;
    QString m_workNumber;
    QString m_dialled;
    std::optional<int> m_selected;
    QLabel* m_name;
    QLabel* m_number;
    QLabel* m_badge;
    QWidget* m_workTile = nullptr;
    QWidget* m_dialTile;
    QLabel* m_dialSubtitle;
    PrimaryButton* m_request;
    Subscription m_subscription;
};

// The new-call dialog: the number to call, the stored contacts whose mobile number holds
// it, and the way on to the assisted-call dialog or to inviting the person.
class VoiceCallsNewCall : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"VoiceCallsNewCall"};
    explicit VoiceCallsNewCall(AssistedCallContext context, QWidget* parent = nullptr);
    ~VoiceCallsNewCall() override;

    static Task<> show(AssistedCallContext context);

    RegularTextInput* field() const { return m_field; }
    PrimaryButton* nextButton() const { return m_next; }
    QWidget* noResults() const { return m_noResults; }
    QList<QWidget*> contactRows() const { return m_rows; }
    const std::optional<std::vector<IndividualEntity>>& searchResult() const { return m_result; }

private:
    void onEdited(const QString& text);
    Task<> search(QString digits, quint64 generation);
    void renderResults();
    void pickContact(const IndividualEntity& contact);
    void clear();
    Task<> addContact();

    AssistedCallContext m_context;
    std::unique_ptr<DialNumbersCubit> m_numbers = std::make_unique<DialNumbersCubit>();
    RegularTextInput* m_field;
    QVBoxLayout* m_list;
    QWidget* m_noResults;
    PrimaryButton* m_next;
    QList<QWidget*> m_rows;
    std::optional<std::vector<IndividualEntity>> m_result;
    std::optional<IndividualEntity> m_selected;
    bool m_nextEnabled = false;
    bool m_settingText = false;
    // Each search carries the edit it answers: an earlier one never overwrites a later one.
    quint64 m_searchGeneration = 0;
};

} // namespace orvo
