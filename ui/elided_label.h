#pragma once

#include <QLabel>
#include <QString>

// A one-line label that never widens its window: a text longer than the label is cut with an
// ellipsis, and the whole text is in its tooltip. text() is what is shown; wholeText() what
// was set.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setWholeText(const QString& text);
    const QString& wholeText() const { return whole_; }

    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();

    QString whole_;
};
