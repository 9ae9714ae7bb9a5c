/*
 * Writes one page item as a map with all seven keys present, whatever the values. Each crop point
 * becomes a small "dx"/"dy" map, kept in list order; no points give an empty list.
 */
#include "domain/emr/snap_pdf_item.h"

namespace orvo {

Json SnapPdfItem::toMap() const {
    Json corners = Json::array();
    for (const QPointF& point : cropBoundaries) {
        Json corner = Json::object();
        corner["dx"] = point.x();
        corner["dy"] = point.y();
        corners.push_back(std::move(corner));
    }
    Json m = Json::object();
    m["uuid"] = json::str(uuid);
    m["sourceFile"] = json::str(sourceFile);
    m["editedFile"] = json::str(editedFile);
    m["editEffect"] = editEffect;
    m["rotationAngle"] = rotationAngle;
    m["cropBoundaries"] = std::move(corners);
    m["processed"] = processed;
    return m;
}

} // namespace orvo
