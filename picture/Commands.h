#pragma once

#include <string>

class TImage;

// The two commands of the main window, shared by the window and the command
// line tool. Neither catches anything: the first failure ends the command
// and passes to the caller, and what was changed before it stays changed.

// Replaces the shown picture with the picture in the file.
void LoadCommand(TImage& shown, const std::string& fileName = "flo.jpg");

// Makes a grey copy of the shown picture, writes it as "test.bmp", shows it
// and writes it as "test.jpg". The working image is owned by shown; the
// previous one, named by workingImage, is released first, and workingImage
// names the new one from the moment it is made.
void ConvertCommand(TImage& shown, TImage*& workingImage);
