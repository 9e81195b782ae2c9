// The operator seam: every message box, input dialog, file chooser and dialog of the
// program's own goes through the installed operator. The window installs one that
// shows real dialogs; tests install one with scripted answers. The default answers
// every question with "cancel" and shows nothing.
//
// Thread contract: GUI thread only.
#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marivell {

// One row of a file chooser's filter list: label and blank-separated patterns.
struct file_type_filter {
    std::string label;
    std::string patterns;
};

// The answer of the timeline jump dialog: the chosen way and the text the operator typed.
enum class jump_by { time, id };
struct timeline_jump_answer {
    jump_by mode = jump_by::time;
    std::string value;
};

// A modal progress dialog that stays open while a background job runs: the main window
// takes no input meanwhile, and the dialog's own close button does nothing.
class progress_dialog {
public:
    virtual ~progress_dialog() = default;
    // Shows `text` on the label and `percent` (0..100) on the bar, and redraws at once.
    virtual void update(int /*percent*/, const std::string& /*text*/) {}
    // Releases the input grab and closes the dialog.
    virtual void close() { open_ = false; }
    // False once closed (by `close` or because the window went away).
    virtual bool is_open() const { return open_; }
    // True once the operator pressed the cancel button of a dialog opened as cancellable.
    virtual bool cancel_requested() const { return false; }

private:
    bool open_ = true;
};

class operator_seam {
public:
    virtual ~operator_seam() = default;

    virtual void show_info(const std::string& /*title*/, const std::string& /*text*/) {}
    virtual void show_warning(const std::string& /*title*/, const std::string& /*text*/) {}
    virtual bool ask_yes_no(const std::string& /*title*/, const std::string& /*text*/) { return false; }
    // A question with buttons of its own, `buttons[0]` the default. The index of the
    // chosen button; closing the box (or Escape) chooses `escape_index`.
    virtual size_t ask_choice(const std::string& /*title*/, const std::string& /*text*/,
                              const std::vector<std::string>& /*buttons*/, size_t escape_index) {
        return escape_index;
    }

    // Standard input dialogs. Nothing means cancelled. An initial value outside the
    // bounds, or not a number, opens the dialog with an empty entry. A value outside the
    // bounds is refused with a warning and asked again.
    virtual std::optional<std::string> ask_string(const std::string& /*title*/, const std::string& /*prompt*/,
                                                  const std::string& /*initial*/) {
        return std::nullopt;
    }
    virtual std::optional<long long> ask_integer(const std::string& /*title*/, const std::string& /*prompt*/,
                                                 long long /*initial*/, long long /*min*/, long long /*max*/) {
        return std::nullopt;
    }
    virtual std::optional<double> ask_real(const std::string& /*title*/, const std::string& /*prompt*/,
                                           double /*initial*/, double /*min*/,
                                           double /*max*/ = std::numeric_limits<double>::infinity()) {
        return std::nullopt;
    }

    // File choosers. Empty / nothing means cancelled.
    virtual std::vector<std::string> choose_open_files(const std::string& /*title*/,
                                                       const std::vector<file_type_filter>& /*filters*/) {
        return {};
    }
    virtual std::optional<std::string> choose_open_file(const std::string& /*title*/,
                                                        const std::vector<file_type_filter>& /*filters*/) {
        return std::nullopt;
    }
    // The same, opening in `start_folder` (empty: wherever the chooser likes).
    virtual std::optional<std::string> choose_open_file_from(const std::string& title,
                                                             const std::vector<file_type_filter>& filters,
                                                             const std::string& /*start_folder*/) {
        return choose_open_file(title, filters);
    }
    virtual std::optional<std::string> choose_save_file(const std::string& /*title*/,
                                                        const std::vector<file_type_filter>& /*filters*/,
                                                        const std::string& /*default_suffix*/,
                                                        const std::string& /*initial_name*/) {
        return std::nullopt;
    }
    virtual std::optional<std::string> choose_directory(const std::string& /*title*/) { return std::nullopt; }
    // The same choosers, opening in `folder` (the one last used for their kind of file;
    // empty: wherever the toolkit opens). By default the folder is not used.
    virtual std::vector<std::string> choose_open_files_in(const std::string& /*folder*/, const std::string& title,
                                                          const std::vector<file_type_filter>& filters) {
        return choose_open_files(title, filters);
    }
    virtual std::optional<std::string> choose_open_file_in(const std::string& /*folder*/, const std::string& title,
                                                           const std::vector<file_type_filter>& filters) {
        return choose_open_file(title, filters);
    }
    virtual std::optional<std::string> choose_save_file_in(const std::string& /*folder*/, const std::string& title,
                                                           const std::vector<file_type_filter>& filters,
                                                           const std::string& default_suffix,
                                                           const std::string& initial_name) {
        return choose_save_file(title, filters, default_suffix, initial_name);
    }
    virtual std::optional<std::string> choose_directory_in(const std::string& /*folder*/, const std::string& title) {
        return choose_directory(title);
    }

    // The program's own dialogs.
    // The position dialog of adds and moves: a one-line entry under `prompt` with the
    // action button `action_label` and a cancel button. The entered text, or nothing
    // when cancelled or closed.
    virtual std::optional<std::string> ask_timeline_target_text(const std::string& /*title*/,
                                                                const std::string& /*prompt*/,
                                                                const std::string& /*action_label*/) {
        return std::nullopt;
    }
    // The jump dialog (time or id). Nothing when cancelled or closed.
    virtual std::optional<timeline_jump_answer> ask_timeline_jump() { return std::nullopt; }
    // Opens a progress dialog with `title` and the label `text`, the bar at 0, and a
    // cancel button when `cancellable`. Never null.
    virtual std::shared_ptr<progress_dialog> open_progress_dialog(const std::string& /*title*/,
                                                                  const std::string& /*text*/,
                                                                  bool /*cancellable*/) {
        return std::make_shared<progress_dialog>();
    }
    // The effect dialog: a read-only drop-down list of `labels` showing `initial_label`.
    // The label shown when the operator confirms; nothing when cancelled or closed.
    virtual std::optional<std::string> ask_effect_label(const std::vector<std::string>& /*labels*/,
                                                        const std::string& /*initial_label*/) {
        return std::nullopt;
    }
};

// The installed operator (never null: a silent default until one is installed).
operator_seam& get_operator();
// Installs `op` (not owned; must outlive its use). Null restores the silent default.
void set_operator(operator_seam* op);

}  // namespace marivell
