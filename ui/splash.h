#pragma once

#include <QPixmap>
#include <QWidget>

// The start-up picture: a bordered window without caption, centred, the release's splash
// stretched over the whole of it.
class Splash : public QWidget {
    Q_OBJECT
  public:
    explicit Splash(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap picture_;
};
