// Test seam of the per-user record files; not part of the driver's interface.
#pragma once

// Keeps the record files under root instead of the installed storage root
// (null restores it). A missing trailing '/' is added.
void FingerStorage_SetRoot(const char* root);
