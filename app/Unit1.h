#pragma once

#include "TForm.h"

class PictureControl;
class TButton;
class TImage;

// The main window: the picture control and the two command buttons, laid out
// by the definition "Form1" built into the program.
class TForm1 : public TForm {
    Q_OBJECT
public:
    static constexpr const char* DefinitionName = "Form1";

    TForm1();
    ~TForm1() override;

    PictureControl* Image1 { nullptr };
    TButton* Button1 { nullptr };
    TButton* Button2 { nullptr };

    // Convert: a grey copy of the shown picture, written as "test.bmp" and
    // "test.jpg" and shown.
    void Button1Click(QObject* sender);
    // Load: shows the picture in "flo.jpg".
    void Button2Click(QObject* sender);

protected:
    void BindComponent(const std::string& name, QWidget* component) override;
    EventHandler FindHandler(const std::string& name) override;
};

// The main window, from the moment its construction begins.
extern TForm1* Form1;
// The working image of the last Convert, owned by Image1's model.
extern TImage* WorkingImage;
