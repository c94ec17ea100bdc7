#pragma once

#include <QPixmap>
#include <QWidget>

// The start-up picture: a bordered window without caption, centred, shaped like the release's
// splash picture, which fills it.
class Splash : public QWidget {
    Q_OBJECT
  public:
    explicit Splash(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap picture_;
    QPixmap scaled_;  // picture_ at the window's size in device pixels
};
