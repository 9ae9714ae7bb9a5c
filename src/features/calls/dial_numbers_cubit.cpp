/*
 * Runs the dial dialogs' queries against the calls and contacts repositories. Only loading the
 * used numbers emits a state; storing a number or searching contacts leaves the state as it was
 * until the next load.
 */
#include "features/calls/dial_numbers_cubit.h"

#include "database/repositories/calls_repository.h"
#include "database/repositories/contacts_repository.h"

namespace orvo {

Task<> DialNumbersCubit::loadUsedNumbers() {
    std::optional<QStringList> numbers = co_await CallsRepository::getUsedNumbers();
    emit(DialNumbersState{std::move(numbers)});
}

Task<> DialNumbersCubit::rememberUsedNumber(QString number) {
    co_await CallsRepository::setUsedNumber(number);
}

Task<std::vector<IndividualEntity>> DialNumbersCubit::searchContacts(QString digits) {
    co_return co_await ContactsRepository::searchContactsByMobileNumber(digits);
}

} // namespace orvo
