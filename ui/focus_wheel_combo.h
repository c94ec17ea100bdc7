#pragma once

#include <QComboBox>

// A drop-down list that takes the mouse wheel only while it has the keyboard focus. Scrolling
// over the window passes over the lists on the way; a notch that merely passes over the
// "Network:" list would otherwise change the computer's Dante interface (the first notch up
// lands on "None", which takes the computer off the Dante network).
class FocusWheelComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit FocusWheelComboBox(QWidget* parent = nullptr);

  protected:
    void wheelEvent(QWheelEvent* event) override;
};
