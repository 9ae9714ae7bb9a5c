/*
 * Gives upload targets their plain and qualified names from one table; its entries must keep the
 * enum's order, so fax stays at 2.
 */
#include "domain/media/media_file_upload_share_type.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

constexpr enum_names::Table<3> kMediaFileUploadShareTypeNames{"pellary", "emr", "fax"};

} // namespace

QString toName(MediaFileUploadShareType type) {
    return enum_names::name(kMediaFileUploadShareTypeNames, type);
}

QString toString(MediaFileUploadShareType type) {
    return enum_names::qualified("MediaFileUploadShareType", kMediaFileUploadShareTypeNames, type);
}

} // namespace orvo
