/*
 * Binds the main window's named controls and handlers for the definition reader, and sends the two
 * button handlers to the picture commands. Form1 is set as construction begins, and WorkingImage
 * holds the last Convert's result.
 */
#include "Unit1.h"

#include "picture/Commands.h"
#include "PictureControl.h"
#include "TButton.h"

TForm1* Form1 = nullptr;
TImage* WorkingImage = nullptr;

TForm1::TForm1()
{
    Form1 = this;
}

TForm1::~TForm1()
{
    // Image1's model releases the working images with it.
    WorkingImage = nullptr;
    // Form1 is cleared only if it still points here, so destroying another TForm1 leaves the live
    // window's pointer alone.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BindComponent(const std::string& name, QWidget* component)
{
    if (name == "Image1")
        Image1 = qobject_cast<PictureControl*>(component);
    else if (name == "Button1")
        Button1 = qobject_cast<TButton*>(component);
    else if (name == "Button2")
        Button2 = qobject_cast<TButton*>(component);
}

TForm::EventHandler TForm1::FindHandler(const std::string& name)
{
    if (name == "Button1Click")
        return [this](QObject* sender) { Button1Click(sender); };
    if (name == "Button2Click")
        return [this](QObject* sender) { Button2Click(sender); };
    // An empty function tells the caller no handler has this name.
    return {};
}

void TForm1::Button1Click(QObject*)
{
    ConvertCommand(Image1->Model(), WorkingImage);
}

void TForm1::Button2Click(QObject*)
{
    LoadCommand(Image1->Model(), "flo.jpg");
}
