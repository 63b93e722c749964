#pragma once

// Finding the question box the framework shows (QuestionBox uses its
// AlertWindow) and its buttons, for tests that answer questions.
#include <juce_gui_basics/juce_gui_basics.h>

namespace hubtest
{

/** The box shown now (the top modal AlertWindow), or nullptr. */
inline juce::AlertWindow* openQuestionBox()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    return modal.getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0))
                                             : nullptr;
}

/** The box's button with this text, or nullptr. */
inline juce::TextButton* questionBoxButton (juce::AlertWindow& box, const juce::String& text)
{
    for (auto* child : box.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

} // namespace hubtest
