#pragma once

namespace stillory {

// Keeps the application palette's secondary text and links readable (at least 4.5:1 against
// the window and base colours) now and after every palette change, light or dark. Idempotent.
void keepSecondaryTextReadable();

} // namespace stillory
