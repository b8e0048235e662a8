#include "inspector/CropExportFooter.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "export/CropExportState.h"
#include "inspector/ElidedLabel.h"
#include "inspector/InspectorStyle.h"
#include "inspector/SymbolButton.h"
#include "model/CropAppearance.h"
#include "model/CropFormatting.h"

namespace stillory {

namespace {

QString progressText(const CropExportState& state) {
    if (state.indeterminate())
        return QStringLiteral("Exporting\u2026");
    const double progress = state.progress().value_or(0);
    if (progress >= 0.99)
        return QStringLiteral("Finalizing\u2026");
    return QStringLiteral("Exporting %1%").arg(int(std::clamp(progress, 0.0, 1.0) * 100));
}

} // namespace

CropExportFooter::CropExportFooter(CropExportState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_primary(new QStackedWidget(this)),
      m_exportButton(new QPushButton(m_primary)), m_progress(new QWidget(m_primary)),
      m_progressText(new QLabel(m_progress)), m_bytes(new QLabel(m_progress)),
      m_bar(new QProgressBar(m_progress)), m_status(new ElidedLabel(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_help(new SymbolButton(QStringLiteral("questionmark.circle"), QStringLiteral("?"),
                              QStringLiteral("Canvas Help"), this)) {
    setFixedHeight(90);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    // Row 1: the button, or the progress in its place.
    m_primary->setFixedHeight(34);
    m_exportButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_exportButton->setToolTip(
        QStringLiteral("Export the crop (%1)")
            .arg(
                QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_E).toString(QKeySequence::NativeText)));
    m_primary->addWidget(m_exportButton);
    auto* progress = new QVBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(3);
    progress->addStretch(1);
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    line->addWidget(m_progressText);
    line->addSpacing(4);
    line->addStretch(1);
    line->addWidget(m_bytes);
    progress->addLayout(line);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(QStringLiteral("Export progress"));
    m_bar->setFixedHeight(6);
    progress->addWidget(m_bar);
    progress->addStretch(1);
    m_primary->addWidget(m_progress);
    layout->addWidget(m_primary);

    // Row 2: status, Cancel, help.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    InspectorStyle::makeSecondary(m_status);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(m_status, 1);
    m_cancel->setToolTip(QStringLiteral("Cancel export"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));
    row->addWidget(m_cancel);
    m_help->setToolTip(QStringLiteral("Canvas shortcuts"));
    m_help->setCheckable(true);
    row->addWidget(m_help);
    auto* rowBox = new QWidget(this);
    rowBox->setFixedHeight(24);
    row->setContentsMargins(0, 0, 0, 0);
    rowBox->setLayout(row);
    layout->addWidget(rowBox);

    changeEvent(nullptr);
    connect(m_exportButton, &QPushButton::clicked, this, [this] {
        if (m_state.progress())
            return; // the button is out of play while exporting
        if (exportAction)
            exportAction();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (cancelAction)
            cancelAction();
    });
    connect(m_help, &QToolButton::clicked, this, &CropExportFooter::toggleHelp);
    for (auto signal : {&CropExportState::indeterminateChanged, &CropExportState::progressChanged,
                        &CropExportState::bytesChanged, &CropExportState::messageChanged}) {
        connect(&m_state, signal, this, &CropExportFooter::refresh);
    }
    refresh();
}

CropExportFooter::~CropExportFooter() {
    // The popover goes with the footer's children; it must not reach back into them then.
    if (m_popover)
        m_popover->disconnect(this);
}

void CropExportFooter::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    refresh();
}

QString CropExportFooter::helpText() {
#ifdef Q_OS_MACOS
    const QString command = QStringLiteral("CMD");
#else
    const QString command = QStringLiteral("Ctrl");
#endif
    return QStringLiteral("Pan: hold H and drag, or use the middle or right mouse button.\n"
                          "Zoom: %1-Scroll.\n"
                          "Fit: double-click.\n"
                          "Keep crop ratio: Shift-drag a corner.\n"
                          "Move crop: arrow keys, 1 pixel; Shift-arrow keys, 10 pixels.\n"
                          "Step frames: hold [ (back) or ] (forward).")
        .arg(command);
}

void CropExportFooter::changeEvent(QEvent* event) {
    if (event)
        QWidget::changeEvent(event);
    if (event && event->type() != QEvent::FontChange && event->type() != QEvent::PaletteChange) {
        return;
    }
    const QFont caption = InspectorStyle::caption(font());
    for (QWidget* widget :
         std::initializer_list<QWidget*>{m_progressText, m_bytes, m_status, m_cancel}) {
        widget->setFont(caption);
    }
    QFont title = font();
    title.setWeight(QFont::DemiBold);
    m_exportButton->setFont(title);
    QPalette barPalette = m_bar->palette();
    barPalette.setColor(QPalette::Highlight, CropAppearance::exportAccent());
    m_bar->setPalette(barPalette);
    if (m_exportButton->isEnabled())
        styleExportButton();
}

void CropExportFooter::styleExportButton() {
    if (!m_inputs.canExport) {
        // The toolkit's own disabled button: the control colour with secondary text.
        m_exportButton->setStyleSheet(QString());
        return;
    }
    const QColor accent = CropAppearance::exportAccent();
    m_exportButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid %2;"
                       " border-radius: 6px; padding: 0 12px; }"
                       "QPushButton:hover { background-color: %3; }"
                       "QPushButton:pressed { background-color: %2; }"
                       "QPushButton:focus { border: 2px solid %4; }")
            .arg(accent.name(), accent.darker(130).name(), accent.lighter(112).name(),
                 palette().color(QPalette::Highlight).lighter(140).name()));
}

void CropExportFooter::refresh() {
    const bool exporting = m_state.progress().has_value();
    m_exportButton->setText(m_inputs.exportTitle);
    m_exportButton->setAccessibleName(m_inputs.exportTitle);
    m_exportButton->setEnabled(m_inputs.canExport && !exporting);
    styleExportButton();
    m_primary->setCurrentWidget(exporting ? m_progress : m_exportButton);

    if (exporting) {
        m_progressText->setText(progressText(m_state));
        m_bytes->setText(CropFormatting::byteCount(m_state.bytes()));
        if (m_state.indeterminate()) {
            m_bar->setRange(0, 0);
        } else {
            m_bar->setRange(0, 1000);
            m_bar->setValue(int(std::clamp(*m_state.progress(), 0.0, 1.0) * 1000));
        }
    }

    if (m_state.message()) {
        m_status->setFullText(*m_state.message());
    } else if (m_inputs.loaded) {
        m_status->setFullText(QStringLiteral("%1 \u00D7 %2 px \u00B7 %3")
                                  .arg(m_inputs.outputWidth)
                                  .arg(m_inputs.outputHeight)
                                  .arg(m_inputs.encodingName));
    } else {
        m_status->setFullText(QStringLiteral("Ready"));
    }
    m_status->setAccessibleName(m_status->fullText());
    m_cancel->setVisible(exporting);
}

void CropExportFooter::toggleHelp() {
    if (m_popover) {
        m_popover->close();
        return;
    }
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // A click on the help button while the popover is open only closes it.
    popover->setAttribute(Qt::WA_NoMouseReplay);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setAccessibleName(QStringLiteral("Canvas Help"));
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* text = new QLabel(helpText(), popover);
    text->setFont(InspectorStyle::callout(font()));
    layout->addWidget(text);
    m_popover = popover;
    m_help->setChecked(true);
    connect(popover, &QObject::destroyed, this, [this] { m_help->setChecked(false); });
    popover->adjustSize();
    const QPoint anchor = m_help->mapToGlobal(QPoint(m_help->width() / 2, 0));
    popover->move(anchor.x() - popover->width() + m_help->width(),
                  anchor.y() - popover->height() - 4);
    popover->show();
}

} // namespace stillory
