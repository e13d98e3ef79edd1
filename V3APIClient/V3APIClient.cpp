/*
 * Builds a client record whose operations all fail when called, each naming itself in the failure,
 * as a base on which single fields can be replaced.
 */
#include "V3APIClient/V3APIClient.h"

#include "Core/Dependencies/Unimplemented.h"

V3APIClient V3APIClient::unimplemented()
{
    // All fields start as empty std::functions, so one left out below would throw
    // std::bad_function_call without naming the operation.
    V3APIClient c;
// For getTags, decltype supplies the field's signature and #op the text "V3APIClient.getTags".
#define MELVARON_UNIMPLEMENTED(op) c.op = ::unimplemented<decltype(c.op)>("V3APIClient." #op)
    MELVARON_UNIMPLEMENTED(getTags);
    MELVARON_UNIMPLEMENTED(createProject);
    MELVARON_UNIMPLEMENTED(updateProject);
    MELVARON_UNIMPLEMENTED(getSamples);
    MELVARON_UNIMPLEMENTED(searchStemsByQuery);
    MELVARON_UNIMPLEMENTED(getUserStatus);
    MELVARON_UNIMPLEMENTED(getVorlDownloadUsage);
    MELVARON_UNIMPLEMENTED(recordVorlDownload);
    MELVARON_UNIMPLEMENTED(token);
    MELVARON_UNIMPLEMENTED(logout);
    MELVARON_UNIMPLEMENTED(getGenreGroupsBpmsKeys);
    MELVARON_UNIMPLEMENTED(listProjects);
    MELVARON_UNIMPLEMENTED(saveProject);
    MELVARON_UNIMPLEMENTED(getProject);
    MELVARON_UNIMPLEMENTED(replaceProject);
    MELVARON_UNIMPLEMENTED(forceReplaceProject);
    MELVARON_UNIMPLEMENTED(deleteProject);
    MELVARON_UNIMPLEMENTED(forceDeleteProject);
    MELVARON_UNIMPLEMENTED(permanentlyDeleteProject);
#undef MELVARON_UNIMPLEMENTED
    return c;
}
