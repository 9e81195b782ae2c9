/*
 * Holds the installed operator and falls back to a silent one, so callers get a reference before
 * any installation.
 */
#include "shell/operator_seam.h"

namespace marivell {

namespace {
operator_seam silent_operator;
operator_seam* installed_operator = nullptr;
}  // namespace

operator_seam& get_operator() { return installed_operator ? *installed_operator : silent_operator; }

void set_operator(operator_seam* op) { installed_operator = op; }

}  // namespace marivell
