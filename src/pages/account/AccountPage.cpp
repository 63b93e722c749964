/*
 * Shows the signed-in e-mail with Log Out, plus rows that open the account and support web pages,
 * as a RowList inside a viewport that scrolls only vertically. The rows are rebuilt from scratch
 * on construction and on refresh, and are laid out again on each resize. Log Out asks first, and
 * the answer reaches the AuthManager only while the page still exists.
 */
#include "pages/account/AccountPage.h"

#include "platform/Launcher.h"
#include "services/AuthManager.h"
#include "services/HubSettings.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/OpenFailureNotice.h"
#include "ui/kit/QuestionBox.h"

namespace accountpage_detail
{
// Pixel sizes: the space left and right of the viewport, and the least content width and space
// below the rows handed to layoutViewportContent.
constexpr int sideMargin = 28;
constexpr int minimumContentWidth = 320;
constexpr int bottomMargin = 56;

/** The maker's website pages are the Hub's own fixed addresses. */
void openWebsitePage (const juce::String& path, const juce::String& what, juce::Component* page)
{
    // The path is appended as is, so "/support/" gives the website origin followed by /support/.
    const auto address = HubSettings::getWebsiteOrigin() + path;
    platform::Launcher::openUrl (address, platform::Launcher::UrlSource::trusted, false,
                                 OpenFailureNotice::whenNotOpened (what, OpenFailureNotice::Kind::address, page, address));
}
} // namespace accountpage_detail

AccountPage::AccountPage (AuthManager* authManagerToUse) : authManager (authManagerToUse)
{
    jassert (authManager != nullptr);

    // false: the viewport does not own the rows; they are a member of the page.
    viewport.setViewedComponent (&rows, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    rows.clear();
    addAccountSection();
    layoutRows();
}

AccountPage::~AccountPage()
{
    // rows is declared after viewport, so it is destroyed first. Detaching it here keeps the
    // viewport from holding a pointer to a destroyed component.
    viewport.setViewedComponent (nullptr, false);
}

void AccountPage::refresh()
{
    // Without the clear, each refresh would add a second copy of the section.
    rows.clear();
    addAccountSection();
    layoutRows();
}

void AccountPage::addAccountSection()
{
    rows.addHeading ("Account");

    auto* signedIn = rows.addRow ("Signed in as");
    signedIn->setDetail (authManager->getUserEmail());
    signedIn->setAction ("Log Out", [this] { confirmLogOut(); });
    signedIn->actionButton.setTintColour (HubColours::danger);

    rows.addRow ("Password and email")->setAction ("Manage", [this]
    {
        accountpage_detail::openWebsitePage ("/account/", "the account page", this);
    });
    rows.addRow ("Support")->setAction ("Contact", [this]
    {
        accountpage_detail::openWebsitePage ("/support/", "the support page", this);
    });
}

void AccountPage::resized()
{
    using namespace accountpage_detail;
    // Widths clamp at zero, so a page narrower than two side margins gets an empty viewport rather
    // than a negative width.
    viewport.setBounds (sideMargin, 0, juce::jmax (getWidth() - 2 * sideMargin, 0), juce::jmax (getHeight(), 0));
    layoutRows();
}

void AccountPage::layoutRows()
{
    using namespace accountpage_detail;
    // The height lambda ignores its int argument and always reports the rows' total height.
    layoutViewportContent (viewport, rows, minimumContentWidth,
                           [this] (int) { return rows.getTotalHeight(); }, 0, bottomMargin);
}

void AccountPage::confirmLogOut()
{
    // The box answers later, after the page may have been deleted; the SafePointer turns null
    // then.
    juce::Component::SafePointer<AccountPage> page (this);
    QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Log out?",
                      "Your installed products keep working. You will need to sign in again to download "
                      "or update anything.",
                      { "Log Out", "Cancel" }, this,
                      [page] (int answer)
                      {
                          // Answer 0 is the first button, "Log Out". Any other answer does
                          // nothing.
                          if (answer == 0 && page != nullptr)
                              page->authManager->logout();
                      });
}
