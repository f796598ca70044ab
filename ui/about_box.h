// The About box: the About picture, the program's version and its licence, and a
// Close button; a dialog with only the close box in its title bar.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

namespace trawlex::ui {

// version: as the version label gives it, "3.0.4 (Build 21)".
std::unique_ptr<QDialog> MakeAboutBox(QWidget* parent, const QString& version);

}  // namespace trawlex::ui
