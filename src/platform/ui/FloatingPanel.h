#pragma once

class QWidget;

namespace stillory {

// Paints `widget` as a panel floating over the canvas: rounded, translucent, in the window
// colour with a faint edge. The active colours are used even while it is disabled (during an
// export), so the panel keeps its shape and only its contents grey out.
void paintFloatingPanel(QWidget& widget, double fillOpacity, double cornerRadius);

} // namespace stillory
