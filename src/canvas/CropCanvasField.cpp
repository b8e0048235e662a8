#include "canvas/CropCanvasField.h"

#include <QLabel>
#include <QVBoxLayout>

#include "inspector/CropNumberField.h"
#include "model/CropAppearance.h"
#include "platform/ui/FloatingPanel.h"

namespace stillory {

CropCanvasField::CropCanvasField(const QString& title, QWidget* parent)
    : QFrame(parent), m_title(new QLabel(title, this)), m_field(new CropNumberField(title, this)) {
    setObjectName(QStringLiteral("Stillory.CanvasField.") + title);
    setAccessibleName(title);
    setAttribute(Qt::WA_TranslucentBackground);
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    const int padding = int(CropAppearance::panelPadding);
    layout->setContentsMargins(padding, padding - 2, padding, padding);
    layout->setSpacing(4);
    QFont caption = m_title->font();
    caption.setPointSizeF(std::max(7.0, caption.pointSizeF() * 0.8));
    m_title->setFont(caption);
    m_title->setAccessibleName(title);
    // The secondary text colour of whatever palette the window has (light or dark).
    m_title->setForegroundRole(QPalette::PlaceholderText);
    m_field->setFixedSize(62, 22);
    // Reached by a click, not by the window's first focus: the canvas keys stay live after
    // a medium opens.
    m_field->setFocusPolicy(Qt::ClickFocus);
    m_field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_title);
    layout->addWidget(m_field);
    resize(panelSize);
}

void CropCanvasField::paintEvent(QPaintEvent*) {
    paintFloatingPanel(*this, 0.86, CropAppearance::panelCornerRadius);
}

} // namespace stillory
