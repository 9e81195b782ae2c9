// What the run view's rows and pon buttons say about the show: each row's state by a colour
// and a word (what GO plays, what plays, paused, waiting, played, missing), the pre-show
// check's findings, and names for a screen reader. Outside the run view the rows and
// buttons are as they always were.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "playback/run_status.h"
#include "pon/pon_buttons.h"
#include "pon/pon_state.h"
#include "project/pre_show_check.h"
#include "shell/app_settings.h"
#include "timeline/project_model.h"
#include "ui/window_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <set>

namespace marivell::ui {

namespace {

// A background and border pair for each theme; build_state_style picks one. The border colour is
// also the text colour of a row's state word, so it has to be readable on the row as well.
struct state_colors {
    const char* light_background;
    const char* light_border;
    const char* dark_background;
    const char* dark_border;
};

// One colour per state, apart from each other and from the selection's blue; missing is
// the one strong red.
std::optional<state_colors> get_state_colors(cue_state state) {
    // There is no default label, so a compiler that checks enum switches can point out a state
    // added without colours. The state none ends in nullopt, which leaves the look without a style
    // of its own.
    switch (state) {
        case cue_state::next: return state_colors{"#dff6f3", "#12897c", "#173d39", "#3cc2b2"};
        case cue_state::playing: return state_colors{"#e2f6e4", "#2e8b3e", "#1e3d25", "#55c46f"};
        case cue_state::paused: return state_colors{"#fff3d1", "#b98500", "#45391a", "#e0b440"};
        case cue_state::click_wait: return state_colors{"#f0e6ff", "#7d4fc9", "#372a4d", "#b18cf0"};
        case cue_state::timed_wait: return state_colors{"#ffead6", "#c46a12", "#47321d", "#ee9a4c"};
        case cue_state::done: return state_colors{"#eceef1", "#9aa3ad", "#1c2228", "#56616c"};
        case cue_state::missing: return state_colors{"#ffc9c9", "#c40000", "#6a1010", "#ff4d4d"};
        case cue_state::none: break;
    }
    return std::nullopt;
}

// A path that is not a regular file reads the same as a missing one: for the operator there is no
// usable file in either case.
std::string get_finding_word(media_file_problem problem) {
    switch (problem) {
        case media_file_problem::missing:
        case media_file_problem::not_regular_file: return lang_get("run_finding_missing", "未検出");
        case media_file_problem::undecodable: return lang_get("run_finding_undecodable", "読めません");
        case media_file_problem::incomplete: return lang_get("run_finding_incomplete", "途中で切れています");
        case media_file_problem::length_mismatch: return lang_get("run_finding_length_mismatch", "長さが違います");
        case media_file_problem::none: break;
    }
    return {};
}

// The values are given by position, so their order must match the fields of timeline_visual_style.
// The third one depends on the theme alone and is the same for every state.
timeline_visual_style build_state_style(const state_colors& colors) {
    const bool dark = is_dark_theme_enabled();
    const std::string border = dark ? colors.dark_border : colors.light_border;
    return {dark ? colors.dark_background : colors.light_background, border,
            dark ? theme_color("timeline_status_bg") : "#f5f8fb"};
}

// The row record holds no pointer to the state label. This object name is the one link to it, so
// creating and finding must both use it.
const char* const STATE_LABEL_NAME = "label_run_row_state";

// The rows that show a state of the cursor's item (what GO plays, plays, waits, paused): the
// cursor may leave them by ways that redraw only the rows it reaches, so they are looked at
// again at every redraw of the run.
std::set<int> rows_with_cursor_state;

// Played and missing are left out: they belong to the item itself and do not end when the cursor
// moves on.
bool is_cursor_state(cue_state state) {
    return state == cue_state::next || state == cue_state::playing || state == cue_state::paused ||
           state == cue_state::click_wait || state == cue_state::timed_wait;
}

// Looks at direct children only, so that a label of the same name deeper in the row is not taken
// for this one. Null when the row has no content frame or has not needed a label yet.
QLabel* find_state_label(const timeline_row_record& row) {
    if (!row.content_frame) return nullptr;
    return row.content_frame->findChild<QLabel*>(QString::fromLatin1(STATE_LABEL_NAME), Qt::FindDirectChildrenOnly);
}

// The label is made the first time a row has a word to show and is kept from then on. A row whose
// content frame has no box layout gets none, and the caller goes on without it.
QLabel* ensure_state_label(const timeline_row_record& row) {
    if (QLabel* label = find_state_label(row)) return label;
    auto* layout = row.content_frame ? qobject_cast<QBoxLayout*>(row.content_frame->layout()) : nullptr;
    if (!layout) return nullptr;
    auto* label = new QLabel(row.content_frame);
    label->setObjectName(QString::fromLatin1(STATE_LABEL_NAME));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // Index 1 puts the word right after the first item of the row's content.
    layout->insertWidget(1, label);
    return label;
}

std::string build_row_name(const timeline_row_record& row, int clip_id, const json& item, const std::string& word) {
    const std::string title = row.title_label ? to_std(row.title_label->text()) : std::string();
    // A negative duration counts as 0, so the end is not read out as earlier than the start: a
    // start of 60 with a duration of -1 gives 60 to 60.
    const double end = row.start_seconds + std::max(0.0, get_timeline_item_duration_seconds(item));
    std::string name = format_text(lang_get("run_row_accessible_name", "ID {} {} {}–{}"), std::to_string(clip_id), title,
                                   format_duration(row.start_seconds), format_duration(end));
    if (!word.empty()) name += " " + word;
    return name;
}

}  // namespace

// Works out the look without touching a widget; show_run_row_look applies it. Outside the run view
// there is no look, which tells that function to take the run's marks off the row again.
std::optional<run_row_look> get_run_row_look(size_t index, const json& item, bool missing) {
    if (!is_run_view_shown()) return std::nullopt;
    run_row_look look;
    look.state = get_item_cue_state_knowing_missing(static_cast<long long>(index), missing);
    if (is_media_clip(item)) look.finding = get_pre_show_finding(get_item_path(item));
    std::string word = get_cue_state_word(look.state);
    // A missing row already says so, so the finding's word is left out there. Otherwise the words
    // are joined, as in "A・B" for state word A and finding word B, or the finding stands alone
    // when the state has no word.
    if (look.finding && look.state != cue_state::missing) {
        const std::string finding = get_finding_word(*look.finding);
        word = word.empty() ? finding : word + "・" + finding;
    }
    look.word = word;
    // A finding borrows the colours of a missing file even while the clip plays or waits.
    // look.state keeps the real state, which the tracking of the cursor's rows depends on.
    const bool marked = look.state == cue_state::missing || look.finding;
    if (std::optional<state_colors> colors = get_state_colors(marked ? cue_state::missing : look.state))
        look.style = build_state_style(*colors);
    // Packs state and finding into one number: state value 3 with finding value 2 gives 3 * 16 + 1
    // + 2 = 51, and no finding gives 48. Two looks cannot share a key as long as the finding
    // values stay below 15.
    look.key = static_cast<int>(look.state) * 16 + (look.finding ? 1 + static_cast<int>(*look.finding) : 0);
    return look;
}

void show_run_row_look(const timeline_row_record& row, const std::optional<run_row_look>& look, int clip_id,
                       const json& item) {
    if (!row.item) return;
    // Kept up to date on each call, also when there is no look, so that a row leaves the set as
    // soon as it is redrawn without a cursor state.
    if (look && is_cursor_state(look->state)) {
        rows_with_cursor_state.insert(clip_id);
    } else {
        rows_with_cursor_state.erase(clip_id);
    }
    // The label is hidden and not deleted, so the next run view finds it again. The accessible
    // name is emptied because it holds the run's state word.
    if (!look) {
        if (QLabel* label = find_state_label(row)) label->hide();
        if (!row.item->accessibleName().isEmpty()) row.item->setAccessibleName(QString());
        return;
    }
    if (!look->word.empty()) {
        if (QLabel* label = ensure_state_label(row)) {
            set_widget_text(label, look->word);
            // Without a style the label keeps the colour it already has.
            if (look->style) set_text_color(label, to_qcolor(look->style->border));
            label->show();
        }
    } else if (QLabel* label = find_state_label(row)) {
        label->hide();
    }
    const QString name = qstr(build_row_name(row, clip_id, item, look->word));
    // Compared first, so that a redraw that changes nothing does not set the name anew for a
    // screen reader.
    if (row.item->accessibleName() != name) row.item->setAccessibleName(name);
}

// Redraws every row when a played cue, a pre-show finding or the run view itself has changed, and
// otherwise just the rows that showed a cursor state. `shown` starts empty, so the first call
// redraws them all.
void refresh_run_rows_when_due() {
    static std::optional<std::tuple<unsigned long long, unsigned long long, bool>> shown;
    const auto now = std::make_tuple(get_played_cues_revision(), get_pre_show_findings_revision(), is_run_view_shown());
    // A copy of the ids, because a redraw that reaches show_run_row_look changes the set, and
    // erasing the current element would break a loop over the set itself.
    std::vector<int> ids(rows_with_cursor_state.begin(), rows_with_cursor_state.end());
    if (shown != now) {
        // Noted before the redraws, so that a call made during one of them does not start the full
        // pass again.
        shown = now;
        ids.clear();
        for (const auto& [id, row] : timeline_item_widgets) ids.push_back(id);
    }
    for (int id : ids) apply_timeline_item_visuals(id);
}

// ---- pon buttons ----

void show_run_pon_state(QPushButton* button, int slot_id) {
    if (!button) return;
    QWidget* cell = button->parentWidget();
    // Null when the button does not sit in a box_frame; the text and the name are still set then,
    // and just the colours are skipped.
    auto* frame = dynamic_cast<box_frame*>(cell);
    const std::optional<std::string> path = get_pon_button_path(slot_id);
    std::string name = format_text(lang_get("pon_accessible_name", "ポン出し {}"), std::to_string(slot_id));
    if (path) name += " " + get_path_file_name(*path);
    // Outside the run view the cell goes back to its plain background without a border, and the
    // name carries the number and the file but no state.
    if (!is_run_view_shown()) {
        if (frame) frame->set_colors(theme_qcolor("pon_cell_bg"), QColor(), 0);
        button->setAccessibleName(qstr(name));
        return;
    }
    std::string word;
    std::optional<state_colors> colors;
    const std::optional<media_file_problem> finding = path ? get_pre_show_finding(*path) : std::nullopt;
    // A file problem outranks playing, so a slot with a finding shows it even while it sounds. A
    // slot without a path is empty, not missing, and gets no word from this branch.
    if (path && (is_media_path_missing(*path) || finding)) {
        // A finding other than the two missing kinds names its own problem. Everything else here,
        // including a file that is gone without any finding, reads as missing.
        word = finding && finding != media_file_problem::missing && finding != media_file_problem::not_regular_file
                   ? get_finding_word(*finding)
                   : lang_get("run_pon_missing", "未検出");
        colors = get_state_colors(cue_state::missing);
    } else if (is_pon_slot_playing(slot_id)) {
        word = lang_get("run_pon_playing", "再生中");
        // Rounded up as in the GO area; when the time left is unknown the word stands alone.
        if (std::optional<double> left = get_pon_slot_time_left_seconds(slot_id))
            word += " " + format_duration(std::ceil(*left));
        colors = get_state_colors(cue_state::playing);
    }
    if (!word.empty()) {
        // The state goes on the number's line, so that the button keeps its three lines.
        std::string text = get_pon_button_text(slot_id);
        // A text "3\nA\nB" with the word W becomes "3  W\nA\nB"; a text of one line gets the word
        // at its end. The text is fetched from the slot on each call, so a new state replaces the
        // last one and words do not pile up.
        const size_t line_end = text.find('\n');
        text.insert(line_end == std::string::npos ? text.size() : line_end, "  " + word);
        set_widget_text(button, text);
        name += " " + word;
    }
    if (frame) {
        // Without a state the plain colours are set again, or the cell would keep the border of a
        // clip that has ended.
        if (colors) {
            const timeline_visual_style style = build_state_style(*colors);
            frame->set_colors(to_qcolor(style.background), to_qcolor(style.border), 3);
        } else {
            frame->set_colors(theme_qcolor("pon_cell_bg"), QColor(), 0);
        }
    }
    // Set last, once the state word has been added, so that a screen reader hears the same state
    // that the button shows.
    button->setAccessibleName(qstr(name));
}

}  // namespace marivell::ui
