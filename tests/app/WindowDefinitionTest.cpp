// The compiled window definition: what it holds, in which order, and how a
// damaged one is refused.

#include "AppTestSupport.h"
#include "PictureControl.h"
#include "TForm.h"
#include "WindowDefinition.h"
#include "WindowFormat.h"
#include "picture/Exceptions.h"

#include <QFile>

#include <cstring>

namespace {

// Renders each kind of property value as a short tag. Numbers appear plain, identifiers bare,
// 8-bit text in quotes and 16-bit text as u'...'. Sets and binary blocks show only their member or
// byte count, and handlers appear after an arrow. storedOrder compares against exactly these
// forms.
QString describe(const PropertyValue& value)
{
    struct Describe {
        QString operator()(int32_t number) const { return QString::number(number); }
        QString operator()(const Identifier& id) const { return QString::fromStdString(id.name); }
        QString operator()(const std::string& text) const { return "'" + QString::fromStdString(text) + "'"; }
        QString operator()(const std::u16string& text) const { return "u'" + QString::fromStdU16String(text) + "'"; }
        QString operator()(const IdentifierSet& set) const { return "{" + QString::number(set.members.size()) + "}"; }
        QString operator()(const BinaryBlock& block) const { return "<" + QString::number(block.bytes.size()) + ">"; }
        QString operator()(const HandlerName& handler) const { return "->" + QString::fromStdString(handler.name); }
    };
    // std::visit calls the operator() that matches the alternative held; any alternative without
    // an overload would not compile.
    return std::visit(Describe {}, value);
}

// A small definition: a window and one picture control whose Picture.Data
// is the given block, followed by its Width.
std::vector<uint8_t> pictureThenWidth(const std::vector<uint8_t>& block)
{
    // The definition opens with the format's magic bytes, and records follow it.
    std::vector<uint8_t> out(std::begin(WindowFormat::Magic), std::end(WindowFormat::Magic));
    // A short string is one length byte followed by the text, so the names passed here must stay
    // under 256 bytes.
    auto shortString = [&](const char* text) {
        out.push_back(static_cast<uint8_t>(std::strlen(text)));
        out.insert(out.end(), text, text + std::strlen(text));
    };
    // Writes the value low byte first: 77 becomes 4D 00 00 00.
    auto uint32 = [&](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    };
    // The window record must come before any control or property; each record carries a name and
    // then a class name.
    out.push_back(static_cast<uint8_t>(WindowFormat::Record::Window));
    shortString("Form9");
    shortString("TForm");
    out.push_back(static_cast<uint8_t>(WindowFormat::Record::Control));
    shortString("Image9");
    shortString("TImage");
    out.push_back(static_cast<uint8_t>(WindowFormat::Record::Property));
    shortString("Picture.Data");
    out.push_back(static_cast<uint8_t>(WindowFormat::Value::Binary));
    // A binary value is its 32-bit length followed by exactly that many bytes. The length counts
    // the whole block, including any bytes the picture reader will not use.
    uint32(static_cast<uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
    out.push_back(static_cast<uint8_t>(WindowFormat::Record::Property));
    shortString("Width");
    out.push_back(static_cast<uint8_t>(WindowFormat::Value::Int));
    uint32(77);
    // The end record closes the definition; damagedDefinitionIsRefused shows that a missing end or
    // any byte after it is refused.
    out.push_back(static_cast<uint8_t>(WindowFormat::Record::End));
    return out;
}

} // namespace

class WindowDefinitionTest : public QObject {
    Q_OBJECT
private slots:
    void storedOrder()
    {
        WindowDefinition definition = ParseWindowDefinition(BuiltInWindowDefinition("Form1"));
        QStringList read;
        auto add = [&](const ComponentEntry& component) {
            read << QString::fromStdString(component.name + ":" + component.className);
            for (const PropertyEntry& property : component.properties)
                read << QString::fromStdString(component.name + "." + property.name) + "=" + describe(property.value);
        };
        // The window's own entry is flattened first, then each control in the order stored, so
        // `read` records the parse order as well as the values.
        add(definition.window);
        for (const ComponentEntry& control : definition.controls)
            add(control);
        const QStringList expected {
            "Form1:TForm1", "Form1.Left=802", "Form1.Top=288", "Form1.Width=913", "Form1.Height=675",
            "Form1.Caption='Form1'", "Form1.Color=clBtnFace", "Form1.Font.Charset=DEFAULT_CHARSET",
            "Form1.Font.Color=clWindowText", "Form1.Font.Height=-11", "Form1.Font.Name='MS Sans Serif'",
            "Form1.Font.Style={0}", "Form1.PixelsPerInch=96", "Form1.TextHeight=13",
            "Image1:TImage", "Image1.Left=200", "Image1.Top=128", "Image1.Width=425", "Image1.Height=401",
            "Image1.Picture.Data=<155767>",
            "Button1:TButton", "Button1.Left=688", "Button1.Top=128", "Button1.Width=113", "Button1.Height=57",
            QString::fromUtf8("Button1.Caption=u'Преобразовать'"), "Button1.TabOrder=0",
            "Button1.OnClick=->Button1Click",
            "Button2:TButton", "Button2.Left=688", "Button2.Top=208", "Button2.Width=113", "Button2.Height=49",
            QString::fromUtf8("Button2.Caption=u'Загрузить'"), "Button2.TabOrder=1",
            "Button2.OnClick=->Button2Click",
        };
        QCOMPARE(read, expected);
    }

    void builtInPictureStoredForm()
    {
        WindowDefinition definition = ParseWindowDefinition(BuiltInWindowDefinition("Form1"));
        // Control 0 is Image1, and its property 4 is Picture.Data, which comes after Left, Top,
        // Width and Height. std::get throws std::bad_variant_access if that value is not a binary
        // block.
        const auto& bytes = std::get<BinaryBlock>(definition.controls.at(0).properties.at(4).value).bytes;
        QFile file(GRISAILLE_BUILTIN_PICTURE);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray jpeg = file.readAll();
        QCOMPARE(jpeg.size(), 155752);

        // 155767 = 1 length byte + 10 bytes of class name + 4 bytes of length + the 155752 bytes
        // of the JPEG file.
        QCOMPARE(bytes.size(), size_t(155767));
        QCOMPARE(int(bytes[0]), 10); // length of the class name
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(&bytes[1]), 10), QByteArray("TJPEGImage"));
        // The top byte is widened to uint32_t before its shift by 24, so a high bit there stays in
        // an unsigned value.
        const uint32_t length = bytes[11] | bytes[12] << 8 | bytes[13] << 16 | uint32_t(bytes[14]) << 24;
        QCOMPARE(length, uint32_t(155752));
        // Compares byte by byte so that a failure reports the first offset that differs.
        for (qsizetype i = 0; i < jpeg.size(); ++i) {
            if (bytes[size_t(15 + i)] != uint8_t(jpeg[i]))
                QFAIL(qPrintable(QString("JPEG bytes differ at offset %1").arg(i)));
        }
    }

    void damagedDefinitionIsRefused_data()
    {
        QTest::addColumn<QByteArray>("data");
        const std::vector<uint8_t> good = BuiltInWindowDefinition("Form1");
        const QByteArray whole(reinterpret_cast<const char*>(good.data()), qsizetype(good.size()));
        // Every row must make ParseWindowDefinition throw EReadError; none may parse partly and
        // return.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("wrong magic") << QByteArray("GWD2").append(whole.mid(4));
        // 8 bytes end inside the window's name: 4 bytes of magic, the record byte, the length
        // byte, then only 2 of the 5 bytes of "Form1".
        QTest::newRow("cut in a name") << whole.left(8);
        // 100000 bytes end inside the 155767-byte picture block.
        QTest::newRow("cut in the picture") << whole.left(100000);
        QTest::newRow("no end record") << whole.left(whole.size() - 1);
        QTest::newRow("bytes after the end") << QByteArray(whole).append('\0');
        QTest::newRow("unknown record") << QByteArray("GWD1\x07", 5);
        QTest::newRow("property before the window") << QByteArray("GWD1\x03\x01X\x10\0\0\0\0\0", 13);
        QTest::newRow("unknown value kind") << QByteArray("GWD1\x01\x01W\x01T\x03\x01X\x7F\0", 14);
    }
    void damagedDefinitionIsRefused()
    {
        QFETCH(QByteArray, data);
        // The span only views the buffer of `data`, which therefore has to outlive the parse call.
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
        QVERIFY_THROWS_EXCEPTION(EReadError, ParseWindowDefinition(bytes));
    }

    // The picture's reader takes only what its own length says; whatever it
    // leaves in the block must not be read as the next property.
    void unreadBytesOfABlockDoNotDisturbWhatFollows()
    {
        // A picture block holding the class-name length 10, the name, and then a stored length of
        // zero, so the picture's own reader uses these 15 bytes.
        std::vector<uint8_t> block { 10, 'T', 'J', 'P', 'E', 'G', 'I', 'm', 'a', 'g', 'e', 0, 0, 0, 0 };
        // An end record and a stray byte: read in line, they would end the
        // definition before the Width.
        block.insert(block.end(), { 0x00, 0xFF });
        TForm form;
        // The block length written ahead of the block counts all 17 bytes, so the parser has to
        // move past the two unread bytes by that length to reach the Width property.
        form.ReadDefinition(ParseWindowDefinition(pictureThenWidth(block)), ScreenMetrics { 96, MeasureTextHeight });
        auto* image = form.findChild<PictureControl*>("Image9");
        QVERIFY(image);
        // Width 77 reaching both the widget and its model shows that the property after the block
        // was read.
        QCOMPARE(image->width(), 77);
        QCOMPARE(image->Model().Width(), 77);
        // A graphic is created even though the stored JPEG length is zero.
        QVERIFY(image->Model().Picture().Graphic());
    }
};

GRISAILLE_APP_TEST_MAIN(WindowDefinitionTest)
#include "WindowDefinitionTest.moc"
