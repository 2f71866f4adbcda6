/*
 * Builds the dialog that asks for a new list's name as a vertical stack: a bold title, a muted
 * wrapping line, the name field, then a right-aligned row with Cancel before Create. Create
 * accepts and Cancel rejects. The caller reads name() once the dialog is accepted. It gets the
 * field's text exactly as typed, with no trimming and no check for an empty name.
 */
#include "selects/NewSelectionAlert.h"

#include "chrome/LumraPalette.h"
#include "selects/SelectsFormat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumra {

NewSelectionAlert::NewSelectionAlert(QWidget* parent)
    : QDialog(parent),
      m_field(new QLineEdit(this)),
      m_create(new QPushButton(selectsString("Create"), this)),
      m_cancel(new QPushButton(selectsString("Cancel"), this)) {
    setObjectName("newSelectionAlert");
    setWindowTitle(selectsString("New selection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(8);

    auto* message = new QLabel(selectsString("New selection"), this);
    message->setObjectName("message");
    QFont bold = message->font();
    bold.setPixelSize(13);
    bold.setWeight(QFont::DemiBold);
    message->setFont(bold);
    layout->addWidget(message);
    auto* information = new QLabel(selectsString("This selection will also appear in Lumra."), this);
    information->setObjectName("information");
    QFont small = information->font();
    small.setPixelSize(11);
    information->setFont(small);
    LumraPalette::setTextColor(information, LumraPalette::muted());
    information->setWordWrap(true);
    layout->addWidget(information);

    m_field->setObjectName("name");
    m_field->setPlaceholderText(selectsString("Selection name"));
    m_field->setFixedSize(300, 24);
    layout->addSpacing(4);
    layout->addWidget(m_field);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel->setObjectName("cancel");
    m_create->setObjectName("create");
    // As the default button, Create is pressed by Return while the field is being edited.
    m_create->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_create);
    layout->addSpacing(6);
    layout->addLayout(buttons);

    connect(m_create, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The focus proxy passes focus given to the dialog on to the field, so typing starts in the
    // name.
    setFocusProxy(m_field);
    m_field->setFocus();
}

QString NewSelectionAlert::name() const {
    return m_field->text();
}

} // namespace lumra
