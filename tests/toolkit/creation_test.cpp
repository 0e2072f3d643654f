// The creation protocol and ComError's description, against fake classes
// registered with the COM runtime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_apartment.h"
#include "fake_toolkit.h"
#include "toolkit/creation.h"

namespace {

using toolkit::ComError;

// Members build in declaration order, so the apartment exists before the fake toolkit registers
// its classes in it, and the toolkit is destroyed before the apartment is left.
class Creation : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Revoking first lets the registered factories go, since they count as live fake objects;
        // a count of zero then shows each created object and reference was released.
        toolkit_.revokeClasses();
        EXPECT_EQ(fakes::liveFakeObjects(), 0);
    }
    ComApartment apartment_;
    fakes::FakeToolkit toolkit_;
};

TEST_F(Creation, AnswersTheObjectOrRaisesTheCreationCode)
{
    // One row per creation outcome: whether the file class is registered, what the fake's
    // CreateInstance answers, whether an object should come back, and what should be raised.
    const struct {
        const char* name;
        bool registered;
        HRESULT creation;
        bool object;
        HRESULT raised;  // S_OK: nothing raised
    } rows[] = {
        {"created", true, S_OK, true, S_OK},
        {"E_NOINTERFACE: empty, nothing raised", true, E_NOINTERFACE, false, S_OK},
        {"class not registered", false, S_OK, false, REGDB_E_CLASSNOTREG},
        {"creation fails", true, E_OUTOFMEMORY, false, E_OUTOFMEMORY},
    };
    for (const auto& row : rows) {
        toolkit_.registerFile = row.registered;
        toolkit_.fileCreation = row.creation;
        // Registers again for each row, so the fake's settings for this row take effect; with
        // registerFile false, creation meets REGDB_E_CLASSNOTREG.
        toolkit_.registerClasses();
        try {
            const auto file = toolkit::createDicomFileObject();
            EXPECT_EQ(row.raised, S_OK) << row.name;
            EXPECT_EQ(static_cast<bool>(file), row.object) << row.name;
            if (!file) {
                // An empty result is not itself an error; requireObject raises only when the empty
                // reference would be used.
                EXPECT_THROW(toolkit::requireObject(file), ComError) << row.name;
            }
        } catch (const ComError& error) {
            EXPECT_EQ(error.code(), row.raised) << row.name;
            // Creation failures carry only a code; no description is expected from the runtime.
            EXPECT_TRUE(error.description().empty()) << row.name;
        }
    }
}

// The protocol's shape: CoCreateInstance for IUnknown, OleRun, then
// QueryInterface for the class's interface; every reference released.
TEST_F(Creation, CreatesForIUnknownRunsThenQueriesTheClassInterface)
{
    // The full protocol ends with the query for the class's own interface; when OleRun fails, the
    // steps stop at "run".
    const std::vector<std::string> created = {"create for IUnknown", "query IRunnableObject", "run",
                                              "query own interface"};
    const std::vector<std::string> runFailed = {"create for IUnknown", "query IRunnableObject", "run"};
    const struct {
        const char* name;
        HRESULT runResult;
        bool offersOwnInterface;
        std::vector<std::string> steps;
        bool object;
        HRESULT raised;  // S_OK: nothing raised
    } rows[] = {
        {"created", S_OK, true, created, true, S_OK},
        {"QueryInterface answers E_NOINTERFACE: empty, nothing raised", S_OK, false, created, false, S_OK},
        {"OleRun fails: raised, no query", E_FAIL, true, runFailed, false, E_FAIL},
        {"OleRun answers E_NOINTERFACE: empty, nothing raised", E_NOINTERFACE, true, runFailed, false, S_OK},
    };
    for (const auto& row : rows) {
        fakes::ActivationBehaviour& activation = toolkit_.file.activation;
        // Resets the steps recorded by the previous row along with the answers.
        activation = {};
        activation.runResult = row.runResult;
        activation.offersOwnInterface = row.offersOwnInterface;
        try {
            const auto file = toolkit::createDicomFileObject();
            EXPECT_EQ(row.raised, S_OK) << row.name;
            EXPECT_EQ(static_cast<bool>(file), row.object) << row.name;
            if (file) {
                // Three: the created object plus the dictionary and file factories, both
                // registered by the fixture.
                EXPECT_EQ(fakes::liveFakeObjects(), 3) << row.name << ": the object and the two factories";
            } else {
                try {
                    toolkit::requireObject(file);
                    ADD_FAILURE() << row.name << ": an empty reference was used";
                } catch (const ComError& error) {
                    // requireObject reports an empty reference as E_POINTER.
                    EXPECT_EQ(error.code(), E_POINTER) << row.name;
                }
            }
        } catch (const ComError& error) {
            EXPECT_EQ(error.code(), row.raised) << row.name;
            EXPECT_TRUE(error.description().empty()) << row.name;
        }
        EXPECT_EQ(activation.steps, row.steps) << row.name;
        // By here `file` has left scope, so only the two factories should remain alive.
        EXPECT_EQ(fakes::liveFakeObjects(), 2) << row.name << ": every reference released";
    }
}

TEST_F(Creation, NeedsTheThreadsApartment)
{
    // Leaving the apartment makes creation fail with CO_E_NOTINITIALIZED; the later CoInitialize
    // re-enters it so teardown runs inside an apartment again.
    CoUninitialize();  // leave the fixture's apartment for this test
    try {
        toolkit::createTagDictionary();
        ADD_FAILURE() << "created without an apartment";
    } catch (const ComError& error) {
        EXPECT_EQ(error.code(), CO_E_NOTINITIALIZED);
    }
    CoInitialize(nullptr);
}

TEST_F(Creation, DescriptionComesFromTheObjectsErrorInfo)
{
    toolkit_.file.loadResult = E_FAIL;
    toolkit_.file.loadDescription = L"truncated DICOM file: x";
    const auto file = toolkit::createDicomFileObject();
    // The fake ignores the path and answers loadResult, setting loadDescription as the thread's
    // error info.
    const HRESULT result = file->LoadFile(nullptr);
    try {
        // The description arrives because the fake object reports errors for IID_IDicomFileObject
        // through ISupportErrorInfo.
        toolkit::checkToolkitCall(result, file.get(), toolkit::IID_IDicomFileObject);
        ADD_FAILURE();
    } catch (const ComError& error) {
        EXPECT_EQ(error.code(), E_FAIL);
        EXPECT_EQ(error.description(), L"truncated DICOM file: x");
    }
    // An interface the object does not report errors for: no description,
    // even with error info waiting on the thread.
    fakes::reportError(L"unrelated");
    try {
        toolkit::checkToolkitCall(E_FAIL, file.get(), toolkit::IID_IDicomElement);
        ADD_FAILURE();
    } catch (const ComError& error) {
        EXPECT_TRUE(error.description().empty());
    }
    // S_OK shows the unrelated error info was still waiting, since raising without a description
    // left it alone; GetErrorInfo also takes it off the thread, and Release frees it so it cannot
    // reach a later test.
    IErrorInfo* leftOver = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &leftOver), S_OK);
    leftOver->Release();
}

} // namespace
