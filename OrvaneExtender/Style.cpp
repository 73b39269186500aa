/*
 * Builds ready-made labels and headings and draws small device pictures, so that callers get
 * finished widgets and pixmaps. Each label factory passes through plain(), and the tinted ones
 * also through coloured(), which sets colour and wrapping. The one-line factories pass in a
 * LineLabel, which overrides its size hint, painting and tooltip handling so that they cope with
 * text wider than the label. The drawings share one painter set-up in symbol(), which places each
 * shape as fractions of a square inset by the line width.
 */
#include "OrvaneExtender/Style.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

namespace orvane::app::style {

QColor accent() {
    return QColor(0x2f, 0x7d, 0xf6);
}
QColor orange() {
    return QColor(0xe0, 0x7a, 0x10);
}
QColor green() {
    return QColor(0x2e, 0x9e, 0x48);
}
QColor secondaryText() {
    return QColor(0x6e, 0x6e, 0x73);
}

// Works on a copy of the widget's font, so family and other attributes stay; bold is always set,
// so leaving it out turns bold off.
void setPointSize(QWidget* widget, double points, bool bold) {
    QFont font = widget->font();
    font.setPointSizeF(points);
    font.setBold(bold);
    widget->setFont(font);
}

namespace {

// Without the fixed format QLabel would guess from the text, and a string with tags in it would be
// rendered as HTML.
QLabel* plain(QLabel* made, const QString& text) {
    made->setTextFormat(Qt::PlainText);
    made->setText(text);
    return made;
}

QLabel* coloured(QLabel* made, const QString& text, QColor colour, bool wrapped) {
    plain(made, text);
    // Changes one role in a copy of the label's own palette; WindowText is the role a QLabel draws
    // its text in by default.
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, colour);
    made->setPalette(palette);
    made->setWordWrap(wrapped);
    return made;
}

}  // namespace

QLabel* label(const QString& text, QWidget* parent) {
    return plain(new QLabel(parent), text);
}

QLabel* label(QWidget* parent) {
    return label(QString(), parent);
}

QWidget* heading(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* titleLabel = label(title, box);
    setPointSize(titleLabel, 15, true);
    layout->addWidget(titleLabel);
    // No label is made for an empty subtitle, so the layout adds neither an empty line nor
    // spacing.
    if (!subtitle.isEmpty()) {
        layout->addWidget(secondary(subtitle, box));
    }
    return box;
}

QLabel* secondary(const QString& text, QWidget* parent) {
    return coloured(new QLabel(parent), text, secondaryText(), true);
}

QLabel* warning(const QString& text, QWidget* parent) {
    return coloured(new QLabel(parent), text, orange(), true);
}

QLabel* secondaryLine(const QString& text, QWidget* parent) {
    return coloured(new LineLabel(parent), text, secondaryText(), false);
}

QLabel* warningLine(const QString& text, QWidget* parent) {
    return coloured(new LineLabel(parent), text, orange(), false);
}

LineLabel::LineLabel(QWidget* parent) : QLabel(parent) {
    // Ignored keeps the text's width out of the layout's reckoning, so long text cannot widen the
    // window; Fixed holds the height to the size hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize LineLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")), QLabel::minimumSizeHint().height()};
}

// Measures the whole text against the same rectangle paintEvent() elides to; text exactly as wide
// as the label is not cut.
bool LineLabel::cut() const {
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

bool LineLabel::event(QEvent* event) {
    // A tooltip set by the caller takes precedence and is left to QLabel; otherwise the event is
    // handled here and goes no further.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (cut()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        } else {
            // Takes away a tooltip that may still be showing from elsewhere.
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(event);
}

void LineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    // Elides afresh at each paint, so the shown part follows a resize while text() is untouched.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

namespace {

void drawTablet(QPainter& p, QRectF r, double line) {
    p.drawRoundedRect(r, r.height() * 0.12, r.height() * 0.12);
    // The inner outline is set in by a multiple of the line width, so the bezel stays visible: a
    // line of 2 gives 4.4.
    const double inset = line * 2.2;
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), line, line);
}

// The screen takes the top 72% of the height, the stand the rest. The screen is filled with the
// painter's current brush, so the caller decides whether it is solid.
void drawMonitor(QPainter& p, QRectF r, double line) {
    const QRectF screen(r.left(), r.top(), r.width(), r.height() * 0.72);
    p.drawRoundedRect(screen, line * 1.5, line * 1.5);
    const double cx = r.center().x();
    p.drawLine(QPointF(cx, screen.bottom()), QPointF(cx, r.bottom() - line));
    p.drawLine(QPointF(cx - r.width() * 0.2, r.bottom() - line),
               QPointF(cx + r.width() * 0.2, r.bottom() - line));
}

}  // namespace

QPixmap symbol(const QString& name, int size, QColor colour) {
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined until filled; a name matched by no branch below returns
    // this blank one.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Sizes under 27 keep the 1.5 minimum: 18 would give 1.0, while 36 gives 2.
    const double line = std::max(1.5, size / 18.0);
    QPen pen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Inset by a full line width so that strokes on the edge are not clipped: size 36 leaves 32 by
    // 32, starting at 2.
    const QRectF all(line, line, size - 2 * line, size - 2 * line);
    if (name == "ipad.landscape") {
        drawTablet(p, QRectF(all.left(), all.top() + all.height() * 0.18, all.width(), all.height() * 0.64),
                   line);
    } else if (name == "iphone") {
        drawTablet(p, QRectF(all.left() + all.width() * 0.3, all.top(), all.width() * 0.4, all.height()),
                   line);
    } else if (name == "ipad.landscape.and.iphone") {
        drawTablet(
            p, QRectF(all.left(), all.top() + all.height() * 0.2, all.width() * 0.74, all.height() * 0.56),
            line);
        // Ends at 0.34 + 0.42 = 0.76 of the height, as the tablet does at 0.2 + 0.56, so both
        // stand on one base line. The smaller line value narrows the bezel only; the pen is
        // unchanged.
        drawTablet(p,
                   QRectF(all.left() + all.width() * 0.8, all.top() + all.height() * 0.34, all.width() * 0.2,
                          all.height() * 0.42),
                   line * 0.6);
    } else if (name == "appletv") {
        const QRectF box(all.left(), all.top() + all.height() * 0.3, all.width(), all.height() * 0.4);
        p.drawRoundedRect(box, line * 2, line * 2);
        QFont font = p.font();
        // In pixels rather than points, so the letters scale with the drawing and not with the
        // screen's DPI.
        font.setPixelSize(int(box.height() * 0.5));
        font.setBold(true);
        p.setFont(font);
        p.drawText(box, Qt::AlignCenter, "tv");
    } else if (name == "desktopcomputer") {
        drawMonitor(p, QRectF(all.left(), all.top() + all.height() * 0.1, all.width(), all.height() * 0.8),
                    line);
    } else if (name == "display.2") {
        drawMonitor(p,
                    QRectF(all.left() + all.width() * 0.3, all.top(), all.width() * 0.7, all.height() * 0.62),
                    line);
        // Set after the rear monitor is drawn, so that only the front one is solid and covers the
        // outline where they overlap.
        p.setBrush(colour);
        drawMonitor(
            p, QRectF(all.left(), all.top() + all.height() * 0.38, all.width() * 0.6, all.height() * 0.62),
            line);
    } else if (name == "airplayvideo") {
        p.drawRoundedRect(QRectF(all.left(), all.top(), all.width(), all.height() * 0.7), line, line);
        QPainterPath triangle;
        // The tip lies at 55% of the height, above the screen's lower edge at 70%, so the filled
        // triangle overlaps the frame.
        triangle.moveTo(all.center().x(), all.top() + all.height() * 0.55);
        triangle.lineTo(all.center().x() + all.width() * 0.28, all.bottom());
        triangle.lineTo(all.center().x() - all.width() * 0.28, all.bottom());
        triangle.closeSubpath();
        p.setBrush(colour);
        p.drawPath(triangle);
    } else if (name == "checkmark.circle.fill") {
        p.setBrush(colour);
        p.drawEllipse(all);
        // The tick is white whatever the colour passed in, and must follow the disc, which would
        // otherwise cover it.
        p.setPen(QPen(Qt::white, line * 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPolygonF tick;
        tick << QPointF(all.left() + all.width() * 0.28, all.center().y())
             << QPointF(all.left() + all.width() * 0.44, all.top() + all.height() * 0.68)
             << QPointF(all.left() + all.width() * 0.74, all.top() + all.height() * 0.34);
        p.drawPolyline(tick);
    }
    return pixmap;
}

}  // namespace orvane::app::style
