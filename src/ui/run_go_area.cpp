// The GO area at the top of the run view: in large type what Space and 再生 do next, the
// time left in the running clip and a loop's pass, a level meter readable from a metre away
// (with its scale and a peak hold), and the button that fades everything out.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/audio_meter.h"
#include "playback/direct_engine.h"
#include "playback/fade_all.h"
#include "playback/playback_state.h"
#include "playback/run_status.h"
#include "playback/sound_engine.h"
#include "timeline/project_model.h"
#include "ui/window_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace marivell::ui {

namespace {

// Two conversions share this floor: read_run_meter_percent turns a level into a percentage and
// paintEvent places the marks, both by (dB + 48) / 48 * 100. A level of -12 dB gives 75 in both,
// so the bar ends under the right mark. The ffplay percentage arrives ready-made and does not
// follow a change made here.
constexpr double METER_FLOOR_DB = -48.0;   // the footer meter's scale: -48 dBFS reads 0
constexpr double PEAK_HOLD_SECONDS = 1.5;
constexpr int METER_BAR_HEIGHT = 26;
constexpr int METER_SCALE_HEIGHT = 14;
const double METER_MARKS_DB[] = {-40, -20, -10, -6, -3, 0};

// The run view's level meter: a bar on the footer meter's scale (-48..0 dBFS), its marks,
// and a line that holds the highest level of the last 1.5 s.
class run_level_meter : public QWidget {
public:
    explicit run_level_meter(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("canvas_run_audio_meter"));
        setFixedHeight(METER_BAR_HEIGHT + METER_SCALE_HEIGHT);
        // Keeps the upper bounds of the clamps in paintEvent (width minus the peak line, width
        // minus a label) above their lower bounds, which std::clamp requires.
        setMinimumWidth(200);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont small = font();
        small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.85));
        setFont(small);
    }

    // The peak follows a rising level at once and restarts its hold time whenever the level
    // reaches it again. Once the hold has run out it drops straight to the present level: after 80
    // at second 10, a level of 50 leaves the peak at 80 at second 11 and takes it to 50 at 11.6.
    void set_level(double percent, double now) {
        // std::clamp would hand a NaN through unchanged, so it has to go first.
        if (!std::isfinite(percent)) percent = 0;
        percent = std::clamp(percent, 0.0, 100.0);
        if (percent >= peak_ || now - peak_at_ > PEAK_HOLD_SECONDS) {
            peak_ = percent;
            peak_at_ = now;
        }
        // The peak can fall while the level stands still, so both are compared with what was last
        // painted; looking at the level alone would leave an old peak line on screen.
        if (percent == level_ && peak_ == shown_peak_) return;
        level_ = percent;
        shown_peak_ = peak_;
        update();
    }
    double level() const { return level_; }
    double peak() const { return peak_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect bar(0, 0, width(), METER_BAR_HEIGHT);
        painter.fillRect(bar, theme_qcolor("audio_meter_bg"));
        painter.fillRect(QRect(0, 0, x_of_percent(level_), METER_BAR_HEIGHT), theme_qcolor("audio_meter_fill"));
        if (peak_ > 0) {
            // At 100 percent the position equals the width, so the three-pixel line is pulled back
            // inside the bar.
            const int x = std::clamp(x_of_percent(peak_), 1, width() - 3);
            painter.fillRect(QRect(x, 0, 3, METER_BAR_HEIGHT), theme_qcolor("timeline_current_border"));
        }
        painter.setPen(theme_qcolor("inner_border"));
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
        painter.setPen(theme_qcolor("timeline_item_text"));
        const QFontMetrics metrics(font());
        for (double mark : METER_MARKS_DB) {
            // For -6 dB this is 42 / 48 = 87.5 percent, x = 350 on a 400-pixel meter. The 0 dB
            // mark would land one pixel past the right edge without the limit.
            const int x = std::min(x_of_percent((mark - METER_FLOOR_DB) / -METER_FLOOR_DB * 100), width() - 1);
            painter.drawLine(x, METER_BAR_HEIGHT - 7, x, METER_BAR_HEIGHT + 2);
            const QString text = QString::number(static_cast<int>(mark));
            const int text_width = metrics.horizontalAdvance(text);
            // A number is centred under its mark except near the ends, where it shifts inwards so
            // that it is not cut off.
            const int left = std::clamp(x - text_width / 2, 0, width() - text_width);
            painter.drawText(QRect(left, METER_BAR_HEIGHT + 1, text_width, METER_SCALE_HEIGHT - 1),
                             Qt::AlignCenter, text);
        }
    }

private:
    int x_of_percent(double percent) const { return static_cast<int>(width() * std::clamp(percent, 0.0, 100.0) / 100); }

    double level_ = 0;
    double peak_ = 0;
    double shown_peak_ = 0;
    double peak_at_ = -1e9;
};

// The pointers turn null when the window's widgets are destroyed, so the functions that update or
// read the area can still be called afterwards.
struct go_area_record {
    QPointer<QLabel> go;
    QPointer<QLabel> loop;
    QPointer<QLabel> time_left;
    QPointer<run_level_meter> meter;
    QPointer<QPushButton> fade_out;
};

// GUI thread only; fresh for every window.
go_area_record go_area;

QLabel* make_large_label(QWidget* parent, const char* name, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme_qcolor("timeline_item_text"));
    label->setPalette(palette);
    return label;
}

// The level that reaches the listener: with the built-in engine the sum the device plays
// (pon sounds included), with ffplay the running clip's analysed level.
double read_run_meter_percent() {
    if (get_sound_engine() != sound_engine_kind::direct) return get_playback_audio_meter_percent();
    const double peak = take_direct_output_peak();
    // Silence has no logarithm. The negated test also catches a NaN, which a plain `peak <= 0`
    // would let through.
    if (!(peak > 0)) return 0.0;
    // A peak of 0.5 is about -6 dB and gives about 87.5. Peaks under the floor come out negative
    // and those over full scale above 100; set_level limits both.
    return (20 * std::log10(peak) - METER_FLOOR_DB) / -METER_FLOOR_DB * 100;
}

// An empty result makes set_label hide the label. That covers having no current item, one that
// neither plays nor is paused, and a clip whose remaining time is unknown.
std::string build_time_left_text() {
    const long long index = get_current_item_index();
    if (index < 0) return {};
    const cue_state state = get_item_cue_state(index);
    if (state != cue_state::playing && state != cue_state::paused) return {};
    const std::optional<double> left = get_current_time_left_seconds();
    if (!left) return {};
    // Rounded up, so that 0.3 s left still counts as 1 and zero appears only when nothing is left.
    return format_text(lang_get("show_mode_status_remaining", "残り {}"), format_duration(std::ceil(*left)));
}

std::string build_loop_text() {
    const std::optional<loop_pass> pass = get_current_loop_pass();
    if (!pass) return {};
    // A loop without a set number of passes shows the infinity sign as its total.
    const std::string passes = pass->passes ? std::to_string(*pass->passes) : std::string("∞");
    return format_text(lang_get("run_loop_pass", "ループ {}/{}"), std::to_string(pass->pass), passes);
}

// Hiding an empty label gives its width, and the spacing beside it, back to the GO text in the
// same line.
void set_label(QLabel* label, const std::string& text) {
    if (!label) return;
    set_widget_text(label, text);
    label->setVisible(!text.empty());
}

}  // namespace

QWidget* build_run_go_area(QWidget* parent) {
    // Drops the pointers to an earlier window's widgets before any new ones are stored; from here
    // on the update serves this area alone.
    go_area = go_area_record{};
    auto* frame = new box_frame(parent);
    frame->setObjectName(QStringLiteral("frame_run_go"));
    frame->set_colors(theme_qcolor("timeline_tools_bg"), theme_qcolor("section_border"), 2);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(4);
    auto* line = new QHBoxLayout();
    line->setSpacing(16);
    // Twice the list's bold 10-point titles, and a little more.
    QFont large = frame->font();
    large.setPointSizeF(22);
    large.setBold(true);
    go_area.go = make_large_label(frame, "label_run_go", large);
    // The text's own width is ignored, so a long title cannot force the window wider. The label
    // takes what the other widgets leave, through its stretch of 1.
    go_area.go->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    go_area.loop = make_large_label(frame, "label_run_loop", large);
    go_area.time_left = make_large_label(frame, "label_run_time_left", large);
    go_area.fade_out = new QPushButton(frame);
    go_area.fade_out->setObjectName(QStringLiteral("button_run_fade_out"));
    go_area.fade_out->setAutoDefault(false);
    set_widget_text(go_area.fade_out, lang_get("run_fade_out_button", "フェードアウト停止"));
    QObject::connect(go_area.fade_out, &QPushButton::clicked, go_area.fade_out, [] { start_fade_all(); });
    line->addWidget(go_area.go, 1);
    line->addWidget(go_area.loop);
    line->addWidget(go_area.time_left);
    line->addWidget(go_area.fade_out, 0, Qt::AlignVCenter);
    column->addLayout(line);
    go_area.meter = new run_level_meter(frame);
    column->addWidget(go_area.meter);
    // Fills the labels and hides the empty ones before the area is first shown.
    update_run_go_area();
    return frame;
}

// Needs to be called again and again while the show runs: the time left, the loop's pass and the
// end of the peak hold move on only through these calls.
void update_run_go_area() {
    if (!go_area.go) return;
    set_widget_text(go_area.go, get_go_text());
    set_label(go_area.loop, build_loop_text());
    set_label(go_area.time_left, build_time_left_text());
    // Outside the run view the meter is fed 0 and neither engine's level is read.
    if (go_area.meter) go_area.meter->set_level(is_run_view_shown() ? read_run_meter_percent() : 0.0,
                                                monotonic_seconds());
}

double get_run_meter_level() { return go_area.meter ? go_area.meter->level() : 0.0; }

}  // namespace marivell::ui
