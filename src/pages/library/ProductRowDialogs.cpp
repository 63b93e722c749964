#include "pages/library/ProductRowDialogs.h"

#include "downloads/InstalledRecord.h"
#include "pages/library/GlassProductRow.h"
#include "ui/kit/QuestionBox.h"

platform::Launcher::FailureCallback ProductRowDialogs::noticeWhenNotStarted()
{
    juce::Component::SafePointer<GlassProductRow> self (&row);
    const auto name = row.getProduct().name;
    return [self, name] (const platform::Launcher::Failure& failure)
    {
        // Told also when the row was rebuilt meanwhile: the user asked for it.
        QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "Couldn't start " + name,
                           name + " could not be started: " + failure.reason + ".", self.getComponent());
    };
}

//==============================================================================
void ProductRowDialogs::confirmReinstall (bool soundLibrary)
{
    const auto& product = row.getProduct();
    juce::String title, message;
    if (soundLibrary)
    {
        title = "Reinstall the sound library?";
        message = "This downloads the Quorvelle sound library again";
        if (row.companionDownloadSize > 0)
            message << " (" << juce::File::descriptionOfSizeInBytes (row.companionDownloadSize) << ")";
        message << " and replaces the samples on this computer. It stays where it is now.";
    }
    else
    {
        title = "Reinstall " + product.name + "?";
        message = "This downloads " + product.name + " again and installs it over the copy on this computer.";
        if (product.id == "001")
            message << " Your sound library is left alone - it is a separate download, with its own Reinstall on its own row.";
    }

    juce::Component::SafePointer<GlassProductRow> self (&row);
    QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, title, message, { "Reinstall", "Cancel" }, &row,
                      [self, soundLibrary] (int index)
                      {
                          if (self == nullptr || index != 0)
                              return;
                          auto& callback = soundLibrary ? self->onReinstallLibrary : self->onInstall;
                          if (callback)
                              callback (self->getProduct());
                      });
}

bool ProductRowDialogs::refuseUninstall()
{
    const auto& product = row.getProduct();
    const auto refusal = row.uninstallRefusal ? row.uninstallRefusal (product) : juce::String();
    if (refusal.isEmpty())
        return false;
    QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "Couldn't uninstall " + product.name, refusal, &row);
    return true;
}

void ProductRowDialogs::confirmUninstall()
{
    if (refuseUninstall())
        return;

    // The row owns this object: while the row is there, so is this.
    juce::Component::SafePointer<GlassProductRow> self (&row);
    QuestionBox::ask (juce::MessageBoxIconType::WarningIcon, "Uninstall " + row.getProduct().name + "?",
                      "This removes the installed plug-in from this computer. It stays in your library, and you can "
                      "install it again at any time.",
                      { "Uninstall", "Cancel" }, &row,
                      [self, this] (int index)
                      {
                          if (self != nullptr && index == 0)
                              uninstallNow();
                      });
}

void ProductRowDialogs::uninstallNow()
{
    // Asked again: the answer may come long after the question, and the
    // files of a product being installed or moved must not be deleted.
    if (refuseUninstall())
        return;

    const auto& product = row.getProduct();
    juce::String whyNot;
    const bool removed = row.runUninstall ? row.runUninstall (product, whyNot)
                                       : InstalledRecord::uninstallProduct (product.id, &whyNot);
    if (! removed)
    {
        // The row stays as it is: the record still says what is installed.
        // The uninstall logged why.
        const auto drive = row.missingDrive ? row.missingDrive (product) : juce::String();
        if (drive.isEmpty())
        {
            QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "Couldn't uninstall " + product.name, whyNot, &row);
            return;
        }

        // A drive that is gone for good would keep it listed for ever: the
        // user may forget it, its files staying where they are.
        juce::Component::SafePointer<GlassProductRow> self (&row);
        QuestionBox::ask (juce::MessageBoxIconType::WarningIcon, "Couldn't uninstall " + product.name,
                          whyNot + "\n\nRemove " + product.name + " from the list? Its files on " + drive + " stay where they are.",
                          { "Remove from List", "Keep" }, &row,
                          [self, this] (int index)
                          {
                              if (self != nullptr && index == 0)
                                  forgetNow();
                          });
        return;
    }
    if (whyNot.isNotEmpty())   // removed, with something left that is not the product's
        QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, "Uninstalled " + product.name, whyNot, &row);
    if (row.onChanged)
        row.onChanged (product);
}

void ProductRowDialogs::forgetNow()
{
    if (refuseUninstall())
        return;

    const auto& product = row.getProduct();
    juce::String said;
    const bool forgotten = row.runForget ? row.runForget (product, said) : false;
    // The uninstall logged how it went.
    QuestionBox::tell (forgotten ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon,
                       (forgotten ? "Removed " : "Couldn't remove ") + product.name + " from the list",
                       said, &row);
    if (forgotten && row.onChanged)
        row.onChanged (product);
}
