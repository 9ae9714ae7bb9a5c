#pragma once

#include "domain/json/json.h"

#include <QList>
#include <QPointF>
#include <QString>

namespace orvo {

// One page of a photo-to-PDF job.
struct SnapPdfItem {
    QString uuid;
    QString sourceFile;
    QString editedFile;
    int editEffect = 0; // index of the chosen image effect (an enumeration of the files feature)
    int rotationAngle = 0;
    QList<QPointF> cropBoundaries; // corner points
    bool processed = false;

    bool operator==(const SnapPdfItem&) const = default;
    // "uuid", "sourceFile", "editedFile", "editEffect", "rotationAngle",
    // "cropBoundaries" (each {"dx", "dy"} as real numbers), "processed".
    Json toMap() const;
};

} // namespace orvo
