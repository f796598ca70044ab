// The controls of the settings pages: a spin box that checks its bounds when it is
// left, folder and file boxes (a text box with a browse button), the page fonts, the
// anchoring of bottom-bar buttons, the text conversion of the user preferences
// editor, and the deferral of commands until the processing cycle is idle.
#pragma once

#include <QLineEdit>
#include <QSpinBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <limits>
#include <string>

class QLabel;
class QPushButton;
class QToolButton;

namespace trawlex::ui {

// A whole-number spin box. With bounds it holds its value inside them: values put in
// by SetValue are clamped, and when the user leaves it holding a value outside them
// it refuses with "<field>: Value must be between <min> and <max>", selects its text
// and takes the focus back (right after the focus has moved). Without bounds (the default) any 32-bit value is taken.
class TSpinEdit : public QSpinBox {
  Q_OBJECT
 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  // The field's name as the user reads it beside the box: in the refusal, and for
  // screen readers.
  void SetFieldName(const QString& name);
  QString FieldName() const { return field_name_; }
  void SetBounds(int minimum, int maximum);
  bool HasBounds() const { return bounded_; }
  // Puts value in, clamped to the bounds.
  void SetValue(int value);
  // The value as typed, clamped to the bounds.
  int Value() const;
  // The leave check: true when the value lies inside the bounds; otherwise the
  // refusal (message, Refused, text selected, focus kept) and false.
  bool CheckRange();
  QLineEdit* TextBox() const { return lineEdit(); }

 signals:
  // A refusal, after its message and before the box takes the focus: the box may be
  // on a page that is not shown, which the window then shows.
  void Refused(TSpinEdit* box);

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void stepBy(int steps) override;
  StepEnabled stepEnabled() const override;

 private:
  bool bounded_ = false;
  int minimum_ = std::numeric_limits<int>::min();
  int maximum_ = std::numeric_limits<int>::max();
  bool refusing_ = false;
  bool check_pending_ = false;
  QString field_name_;
};

// A text box with a browse button that picks a folder (Folder) or a file (File).
// Texts are paths as bytes; the box shows them converted from the local 8-bit code.
class TPathEdit : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { Folder, File };
  TPathEdit(Kind kind, QWidget* parent = nullptr);

  std::string Path() const;
  void SetPath(const std::string& path);
  QLineEdit* Edit() const { return edit_; }
  QToolButton* BrowseButton() const { return browse_; }
  // The file browse dialog accepts only an existing file in an existing folder.
  void SetExistingFileOnly(bool on) { existing_only_ = on; }
  // The field's name for screen readers: the text box's, and its browse button's.
  void SetFieldName(const QString& name);

 signals:
  // Any change of the text: typed, picked with the browse button or set by SetPath.
  void textChanged(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Browse();
  Kind kind_;
  bool existing_only_ = false;
  QLineEdit* edit_;
  QToolButton* browse_;
};

// Fonts of the window: one typeface, "Arial" (Liberation Sans), for labels, boxes,
// buttons and lists at 11 pixels (one 13-pixel line); headings at 13 pixels bold.
QFont CaptionFont();
QFont HeadingFont();

// A bold heading at (x, y) of parent.
QLabel* AddHeading(QWidget* parent, const QString& text, int x, int y);
// A caption for a control at (control_x, y): right-justified, ending 4 pixels before it.
QLabel* AddCaptionBefore(QWidget* parent, const QString& text, int control_x, int y);
// A caption starting at (x, y), sized to its text.
QLabel* AddCaptionAt(QWidget* parent, const QString& text, int x, int y);
// Puts control at (x, y), width wide and height high.
void Place(QWidget* control, int x, int y, int width, int height);

// A bottom-bar button, 97 wide, 8 from the top, anchored to the top and right of its
// bar; Enter and Space press it when it has the focus, and an "&" in caption marks
// its Alt key: slot 0 sits 8 pixels from the right edge, each further slot one button width
// and 8 pixels more to the left.
QPushButton* AddBarButton(QWidget* bar, const QString& caption, int slot);

// The user preferences file as the editor shows it: every line break (CR, LF, CR LF
// or LF CR) ends a line. Bytes that are not UTF-8 are taken as Latin-1, so that any
// file goes back to disk byte for byte.
QString PrefsTextFromBytes(const std::string& bytes, bool* latin1);
// The editor's text for the file: its lines separated by "\r\n", none after the last.
// Lines may be separated by "\n" or by the editor's paragraph separator (U+2029).
std::string PrefsBytesFromText(const QString& text, bool latin1);

// Runs command now when no processing cycle is running; otherwise once the cycle
// has ended, checked every 50 ms from the event loop. A cycle serves events while it
// waits for SpamAssassin, so a button can be pressed in the middle of a message;
// stopping the monitor or rewriting settings then must wait for the message to end.
// Returns false when the command was deferred.
bool RunWhenCycleIdle(QObject* context, std::function<void()> command);

}  // namespace trawlex::ui
