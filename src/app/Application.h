#pragma once

#include <QObject>

namespace stillory {

class EditorWindow;

// The application shell: opens editor windows; Qt quits when the last one closes.
class Application : public QObject {
    Q_OBJECT

public:
    explicit Application(QObject* parent = nullptr);
    EditorWindow* openEditorWindow();
};

} // namespace stillory
