// The look of the themed controls: the platform's look in the light theme and in
// developer mode, a flat dark look (Fusion with the dark colours) in the dark theme.
#pragma once

namespace marivell {

// Applies the styling that the configured theme asks for to the whole application.
// Safe to call again (a later call for the light theme restores the platform's look).
void apply_theme_styling();

}  // namespace marivell
