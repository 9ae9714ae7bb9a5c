// Linked into the test binaries that show screens: their screenshots use the faces the
// client loads at start-up, not whatever the machine falls back to.
#include "support/texts.h"
#include "ui/theme/app_theme.h"

namespace {

const bool kFontsRegistered = orvo::test::addPreparation([] { orvo::AppTheme::loadFonts(); });

} // namespace
