#pragma once

#include "picture/TGraphic.h"

#include <string>
#include <vector>

// A kind of graphic that is no bitmap, for the paths that treat other kinds
// differently. It assigns from its own kind only (like a JPEG image from a
// JPEG image), counts the instances alive, and remembers what it read.
class OtherGraphic : public TGraphic {
    GRISAILLE_GRAPHIC_CLASS(OtherGraphic)
public:
    OtherGraphic() { ++s_alive; }
    ~OtherGraphic() override { --s_alive; }

    static int Alive() { return s_alive; }

    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    void SetWidth(int width) override { m_width = width; }
    void SetHeight(int height) override { m_height = height; }
    bool Empty() const override { return m_width == 0 || m_height == 0; }
    void Draw(TCanvas&, const TRect&) override { }

    void Assign(const TPersistent* source) override;

    // Reports psStarting, then reads every byte that is left. Contents that start with "bad" are
    // refused with EInvalidGraphic RefusedText.
    void ReadFromStream(TStream& stream) override;
    void WriteToStream(TStream& stream) override;
    // A 32-bit length and that many bytes.
    void ReadDefinitionData(TStream& stream) override;
    void WriteDefinitionData(TStream& stream) override;

    const std::vector<uint8_t>& ReadBytes() const { return m_read; }

    static constexpr const char* RefusedText = "Other graphic is not valid";

private:
    static inline int s_alive = 0;
    int m_width { 0 };
    int m_height { 0 };
    std::vector<uint8_t> m_read;
};

// Derived from OtherGraphic: removing a class from the registry removes the
// classes derived from it too.
class DerivedOtherGraphic : public OtherGraphic {
    GRISAILLE_GRAPHIC_CLASS(DerivedOtherGraphic)
};

// A graphic whose class name is 70 characters long; the stored form keeps
// only the first 63.
class LongNameGraphic : public OtherGraphic {
    GRISAILLE_GRAPHIC_CLASS(LongNameGraphic)
};
