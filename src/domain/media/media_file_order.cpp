/*
 * Gives file sort orders their plain and qualified names from one table, whose entries must stay
 * in the order of the enum.
 */
#include "domain/media/media_file_order.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

constexpr enum_names::Table<4> kMediaFileOrderNames{"modified", "name", "size", "type"};

} // namespace

QString toName(MediaFileOrder order) {
    return enum_names::name(kMediaFileOrderNames, order);
}

QString toString(MediaFileOrder order) {
    return enum_names::qualified("MediaFileOrder", kMediaFileOrderNames, order);
}

} // namespace orvo
