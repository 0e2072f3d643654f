#include "filing/template_compiler.h"

#include "filing/template_words.h"
#include "toolkit/automation.h"
#include "toolkit/creation.h"

namespace filing {

namespace {

void lookUpKeywords(const std::string& filenameTemplate, TemplateElements& elements)
{
    const toolkit::ComPtr<toolkit::ITagDictionary> dictionary = toolkit::createTagDictionary();
    for (const std::string& keyword : templateWords(filenameTemplate)) {
        const toolkit::Bstr automationKeyword = toolkit::bstrFromNarrow(keyword);
        toolkit::ITagDictionary* lookup = toolkit::requireObject(dictionary);
        LONG tag = 0;
        toolkit::checkToolkitCall(lookup->TagFromKeyword(automationKeyword.get(), &tag), lookup,
                                  toolkit::IID_ITagDictionary);
        if (tag != 0)
            elements.push_back(TemplateElement{tag, keyword});
    }
}

} // namespace

void compileTemplate(std::string filenameTemplate, /*out*/ TemplateElements& elements)
{
    if (FAILED(CoInitialize(nullptr)))
        return;
    try {
        lookUpKeywords(filenameTemplate, elements);
    } catch (...) {
        // A shorter list is the whole answer to any failure here: the words
        // found so far stay, and filing replaces only what it knows.
    }
    CoUninitialize();
}

} // namespace filing
