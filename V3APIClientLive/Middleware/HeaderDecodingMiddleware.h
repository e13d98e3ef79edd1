#pragma once

// Repairs the entity-tag headers on their way through the chain: the "If-Match"
// value that the contract percent-encodes is sent in its plain form, and a weak
// "ETag" from the service reaches the operations in its strong form, so that it
// can go back in "If-Match" later.

#include "V3APIClientLive/Contract/Runtime/Middleware.h"

class HeaderDecodingMiddleware : public OpenAPIRuntime::ClientMiddleware {
public:
    QCoro::Task<OpenAPIRuntime::HTTPResult> intercept(OpenAPIRuntime::HTTPRequest request,
                                                      std::optional<OpenAPIRuntime::HTTPBody> body, QUrl baseURL,
                                                      QString operationID, OpenAPIRuntime::Next next,
                                                      CancellationToken cancellation) override;

    // The percent-decoded text, or nothing when the text holds an invalid escape
    // or decodes to something that cannot go into a header field.
    static std::optional<QString> percentDecoded(const QString &text);
};
