#pragma once

#include "TGraphic.h"

// Kinds the registry names but no road of this program reads or writes:
// reading one raises EInvalidGraphic.
class TUnreadableGraphic : public TGraphic {
public:
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    void SetWidth(int) override { }
    void SetHeight(int) override { }
    bool Empty() const override { return true; }
    void Draw(TCanvas&, const TRect&) override { }
    void WriteToStream(TStream&) override { }
    void WriteDefinitionData(TStream& stream) override;
};

class TMetafile final : public TUnreadableGraphic {
    GRISAILLE_GRAPHIC_CLASS(TMetafile)
public:
    void ReadFromStream(TStream&) override;
    void ReadDefinitionData(TStream& stream) override;
};

class TIcon final : public TUnreadableGraphic {
    GRISAILLE_GRAPHIC_CLASS(TIcon)
public:
    void ReadFromStream(TStream&) override;
    void ReadDefinitionData(TStream& stream) override;
};
