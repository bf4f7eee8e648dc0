/*
 * Every 10 ms the timer looks for the active modal window: a message box has its caption and text
 * appended to seen_ and gets OK, No or its first button clicked, or is rejected when it has no
 * buttons; any other dialog goes to onDialog_, or is rejected when no callback was given.
 */
#include "ModalBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>

namespace guitest {

ModalBoxes::ModalBoxes(std::function<void(QDialog&)> onDialog) : onDialog_(std::move(onDialog)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(10);
}

void ModalBoxes::Look() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr)
        return;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        seen_.push_back({box->windowTitle(), box->text()});
        // OK where there is one, else No: the answer of an unattended run.
        QAbstractButton* button = box->button(QMessageBox::Ok);
        if (button == nullptr)
            button = box->button(QMessageBox::No);
        if (button == nullptr)
            button = box->buttons().value(0);
        if (button != nullptr)
            button->click();
        else
            box->reject();
        return;
    }
    if (onDialog_)
        onDialog_(*dialog);
    else
        dialog->reject();
}

} // namespace guitest
