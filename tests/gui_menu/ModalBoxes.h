// Answers the modal windows an offscreen test opens: each message box is noted (caption and text) and
// answered OK, or No where there is no OK; a dialog gets a callback that may work its controls first.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QDialog;

namespace guitest {

struct SeenBox {
    QString Caption;
    QString Text;
};

class ModalBoxes : public QObject {
public:
    // onDialog: called once for each modal window that is not a message box; it must close it.
    explicit ModalBoxes(std::function<void(QDialog&)> onDialog = {});

    const std::vector<SeenBox>& Seen() const { return seen_; }

private:
    void Look();

    std::function<void(QDialog&)> onDialog_;
    std::vector<SeenBox> seen_;
    QTimer timer_;
};

} // namespace guitest
