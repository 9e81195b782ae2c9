#pragma once

namespace marivell {

// The orderly shutdown; a second call does nothing.
void close_app();

}  // namespace marivell
