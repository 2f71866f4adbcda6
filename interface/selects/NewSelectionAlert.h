#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace lumra {

// Asks for the name of a new selects list: "New selection", a line on where
// the list will appear, a name field that has the focus, and Create (the
// default) and Cancel. Accepted means Create.
class NewSelectionAlert : public QDialog {
    Q_OBJECT

public:
    explicit NewSelectionAlert(QWidget* parent = nullptr);

    QString name() const;
    QLineEdit* field() const { return m_field; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QLineEdit* m_field;
    QPushButton* m_create;
    QPushButton* m_cancel;
};

} // namespace lumra
