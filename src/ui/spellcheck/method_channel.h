#pragma once

#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QString>

namespace orvo {

// A named method channel to the native host: a method name and JSON arguments
// in, a JSON reply out; a failure is thrown.
class MethodChannel {
public:
    virtual ~MethodChannel() = default;
    virtual QString name() const = 0;
    virtual Task<Json> invokeMethod(QString method, Json arguments) = 0;
};

} // namespace orvo
