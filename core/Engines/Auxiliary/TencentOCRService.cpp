/*
 * Recognises the text of a PNG through a signed JSON request and turns the reply into plain text
 * or an OCRResult with boxes, corners and confidences. fetch() checks the credential and the URL,
 * asks for consent, then signs and sends the body. parseText() and parseResult() each parse the
 * reply themselves and find its lines through detections(). Positions are converted from pixels to
 * fractions of the image. No token is fetched beforehand, since each request carries its own
 * signature.
 */
#include "core/Engines/Auxiliary/TencentOCRService.hpp"

#include "core/Base/Base64.hpp"
#include "core/Base/BoundedJSON.hpp"
#include "core/Engines/Auxiliary/AuxServiceClient.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/TencentTC3Signer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace quillora {

namespace {

// The detections of the reply, after the error check; null when the reply has none.
const nlohmann::json* detections(const nlohmann::json& reply) {
    const auto& inner = TencentCloudReply::response(reply);
    auto found = inner.find("TextDetections");
    if (found == inner.end() || found->is_null()) return nullptr;
    if (!found->is_array())
        throw nlohmann::json::type_error::create(302, "TextDetections is not a list", &*found);
    // The pointer leads into the parsed reply, so the caller must keep that document alive while
    // it reads the detections.
    return &*found;
}

// A missing key or a value that is not a number gives no value instead of an exception, so
// incomplete geometry costs a line its position but not its text.
std::optional<double> number(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// A pixel point of the service (origin top-left, y down) in the normalised bottom-left space.
Point normalised(double x, double y, Size image) {
    // In an image of 200 by 100 pixels, the point (50, 20) becomes (0.25, 0.8).
    return {x / image.width, 1.0 - y / image.height};
}

void readGeometry(const nlohmann::json& detection, Size image, OCRLine& line) {
    // Guards the divisions below against a zero size. The line then keeps its text and confidence
    // but gets no position.
    if (image.width <= 0 || image.height <= 0) return;
    if (auto rect = detection.find("ItemPolygon"); rect != detection.end()) {
        auto x = number(*rect, "X"), y = number(*rect, "Y");
        auto w = number(*rect, "Width"), h = number(*rect, "Height");
        if (x && y && w && h) {
            // The service names the top-left corner and y grows downwards, so the lower edge is at
            // Y + Height. With Y 20 and Height 10 in an image 100 pixels high it lies at 1 - 30 /
            // 100 = 0.7, and the box reaches up to 0.8.
            const Point bottomLeft = normalised(*x, *y + *h, image);
            line.box = Rect(bottomLeft.x, bottomLeft.y, *w / image.width, *h / image.height);
        }
    }
    if (auto polygon = detection.find("Polygon");
        polygon != detection.end() && polygon->is_array() && polygon->size() == 4) {
        // Corners are collected aside and assigned only when all four are readable. One bad point
        // drops the whole quad, while a box set above stays.
        std::vector<Point> corners;
        for (const auto& point : *polygon) {
            auto x = number(point, "X"), y = number(point, "Y");
            if (!x || !y) return;
            corners.push_back(normalised(*x, *y, image));
        }
        line.quad = std::move(corners);
    }
}

} // namespace

// The host is taken from endpoint_ because the parameter has already been moved from. Members are
// initialised in the order of their declaration, so endpoint_ must stay declared before host_.
TencentOCRService::TencentOCRService(CredentialProvider keyProvider, NetworkService& session,
                                     std::string endpoint, Clock& clock)
    : keyProvider_(std::move(keyProvider)), session_(&session), endpoint_(std::move(endpoint)),
      host_(EndpointURL::hostOf(endpoint_)), clock_(&clock) {}

std::string TencentOCRService::requestBody(std::string_view imagePNG) {
    // Base64 is plain ASCII, so dump() cannot fail on invalid UTF-8 as it would with the raw image
    // bytes.
    return nlohmann::json{{"ImageBase64", base64::encode(imagePNG)}}.dump();
}

std::string TencentOCRService::fetch(const std::string& imagePNG, const ConsentCallback& consent,
                                     std::stop_token stop) const {
    const std::vector<std::string> fields = AuxServiceClient::credentialFields(keyProvider_);
    // The third credential field is optional: "id|key" and "id|key|" both select the default
    // region.
    const std::string region = fields.size() >= 3 && !fields[2].empty() ? fields[2] : defaultRegion;
    const std::string url = endpoint_ + "/";
    EndpointURL::require(url);
    AuxServiceClient::requireConsent(consent, name, stop);

    // Serialised once: the signature hashes exactly the bytes that are sent.
    const std::string body = requestBody(imagePNG);
    // This one reading goes into both the signature and X-TC-Timestamp. Two readings could fall
    // into different seconds, and the signature would no longer match the header. It must be
    // wall-clock time, since the service compares it with its own.
    const std::int64_t timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
    // The body is copied here, not moved, because the signature below still has to read it.
    HTTPRequest request = AuxServiceClient::post(url, body, "application/json; charset=utf-8");
    request.setHeader("Authorization", TencentTC3Signer::authorization(host_, service, fields[0],
                                                                       fields[1], body, timestamp));
    request.setHeader("X-TC-Action", "GeneralBasicOCR");
    request.setHeader("X-TC-Version", "2018-11-19");
    request.setHeader("X-TC-Timestamp", std::to_string(timestamp));
    request.setHeader("X-TC-Region", region);

    HTTPResponse response = session_->data(request, stop);
    ensureOK(response);
    return std::move(response.body);
}

std::string TencentOCRService::recognize(const std::string& imagePNG,
                                         const ConsentCallback& consent,
                                         std::stop_token stop) const {
    return AuxServiceClient::recognizedText(fetch(imagePNG, consent, stop), &parseText);
}

OCRResult TencentOCRService::recognizeResult(const std::string& imagePNG,
                                             const ConsentCallback& consent,
                                             std::stop_token stop) const {
    return AuxServiceClient::recognizedResult(fetch(imagePNG, consent, stop), imagePNG, &parseText,
                                              &parseResult);
}

std::string TencentOCRService::parseText(std::string_view body) {
    const nlohmann::json reply = boundedjson::parse(body);
    std::string text;
    // A reply without detections leaves the text empty, which recognizedText() then reports as
    // emptyResponse.
    if (const nlohmann::json* lines = detections(reply)) {
        for (std::size_t i = 0; i < lines->size(); ++i) {
            if (i > 0) text += '\n';
            // A detection without DetectedText throws instead of being skipped, here and in
            // parseResult(), so both fail on the same replies.
            text += (*lines)[i].at("DetectedText").get<std::string>();
        }
    }
    return text;
}

OCRResult TencentOCRService::parseResult(std::string_view body, Size imageSize) {
    const nlohmann::json reply = boundedjson::parse(body);
    OCRResult result;
    result.imageSize = imageSize;
    result.engine = name;
    if (const nlohmann::json* lines = detections(reply)) {
        for (const auto& detection : *lines) {
            OCRLine line;
            line.text = detection.at("DetectedText").get<std::string>();
            // The service counts confidence up to 100, so 87 becomes 0.87, and a value beyond the
            // range is clamped, as 120 to 1. Without a number the line keeps its default
            // confidence.
            if (auto confidence = number(detection, "Confidence"))
                line.confidence = std::clamp(*confidence / 100.0, 0.0, 1.0);
            readGeometry(detection, imageSize, line);
            result.lines.push_back(std::move(line));
        }
    }
    return result;
}

} // namespace quillora
