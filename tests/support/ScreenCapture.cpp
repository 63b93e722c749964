#include "support/ScreenCapture.h"

#include "support/TestEnvironment.h"

namespace hubtest
{

namespace
{
juce::Image runImport (juce::StringArray arguments)
{
    const auto file = TestEnvironment::getRoot().getChildFile ("capture-" + juce::Uuid().toString() + ".png");
    juce::StringArray command { "import", "-silent" };
    command.addArray (arguments);
    command.add ("png24:" + file.getFullPathName());

    juce::ChildProcess import;
    if (! import.start (command, 0))
        return {};
    if (! pumpUntil ([&import] { return ! import.isRunning(); }))
    {
        import.kill();
        import.waitForProcessToFinish (5000);   // reaps it
        return {};
    }
    auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    return image;
}

} // namespace

juce::Image captureWindow (juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    if (peer == nullptr)
        return {};
    return runImport ({ "-window", "0x" + juce::String::toHexString ((juce::pointer_sized_int) peer->getNativeHandle()) });
}

juce::Image drawnAsItsWindow (juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    if (peer == nullptr || topLevel.getWidth() <= 0 || topLevel.getHeight() <= 0)
        return {};

    // As the peer paints: its own pixels, the component scaled to fill them
    // exactly, over black (the X server keeps no alpha).
    const auto pixels = peer->getBounds() * peer->getPlatformScaleFactor();
    juce::Image image (juce::Image::RGB, pixels.getWidth(), pixels.getHeight(), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) pixels.getWidth() / (float) topLevel.getWidth(),
                                                  (float) pixels.getHeight() / (float) topLevel.getHeight()));
    topLevel.paintEntireComponent (g, true);
    return image;
}

juce::Image captureWhenShownAsDrawn (juce::Component& topLevel)
{
    juce::Image shown;
    const auto same = pumpUntil ([&]
    {
        shown = captureWindow (topLevel);
        // To within a little in each channel: a region painted alone rounds
        // some blends a level away from the whole window painted at once.
        return countDifferentPixels (shown, drawnAsItsWindow (topLevel)) == 0;
    });
    return same ? shown : juce::Image();
}

juce::Image captureSettledWindow (juce::Component& topLevel, int)
{
    // Three alike in a row.
    juce::Image last = captureWindow (topLevel);
    int alike = 1;
    pumpUntil ([&]
    {
        auto next = captureWindow (topLevel);
        alike = next.isValid() && countDifferentPixels (next, last, 0) == 0 ? alike + 1 : 1;
        last = next;
        return alike >= 3;
    });
    return alike >= 3 ? last : juce::Image();
}

int countDifferentPixels (const juce::Image& a, const juce::Image& b, int tolerance)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return juce::jmax (a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight(), 1);

    // The pixels of each image opened once (getPixelAt opens them anew for
    // every pixel).
    const juce::Image::BitmapData pixelsOfA (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pixelsOfB (b, juce::Image::BitmapData::readOnly);
    int different = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = pixelsOfA.getPixelColour (x, y), q = pixelsOfB.getPixelColour (x, y);
            if (std::abs ((int) p.getRed() - (int) q.getRed()) > tolerance
                || std::abs ((int) p.getGreen() - (int) q.getGreen()) > tolerance
                || std::abs ((int) p.getBlue() - (int) q.getBlue()) > tolerance)
                ++different;
        }
    return different;
}

} // namespace hubtest
