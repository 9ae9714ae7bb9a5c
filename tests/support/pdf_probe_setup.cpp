// Points the PDF sandbox at the probe the build made: tests run from another folder than
// the client's executable.
#include "engine/media/pdf_sandbox.h"

namespace {
const bool probeSet = (orvo::PdfSandbox::setProgram(QStringLiteral(ORVO_PDF_PROBE)), true);
} // namespace
