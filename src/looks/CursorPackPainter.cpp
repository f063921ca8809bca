/*
 * Draws cursor artwork from vector shapes and saves it as PNG files. For the packs, each look is
 * combined with each entry of roles(): roleShape supplies the paths, drawRole paints them, and
 * writeBuiltInPacks stores the images with a manifest that the pack loader can read. The previews
 * start from the same shapes but move and shrink them to suit the hotspots used elsewhere in the
 * application. Hotspots and paths share one 32-unit square, so moving a path means checking its
 * hotspot as well.
 */
#include "looks/CursorPackPainter.h"

#include "model/InferredCursorType.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTransform>

#include <cmath>

namespace qf::CursorPackPainter {
namespace {

// Designs are made in a 32-unit square; smooth packs are rendered at 64 px, pixel packs at 32 px
// and doubled without interpolation so their edges stay square.
constexpr double designUnits = 32;
constexpr int smoothPixels = 64;

// The id becomes both the folder name and the manifest's id, which the loader requires to be
// equal. The outline width is in design units: 2 units come out as 4 pixels in the finished
// 64-pixel image, for pixel and smooth packs alike.
struct PackLook {
  std::string id;
  QColor fill;
  QColor outline;
  QColor accent;
  bool pixel;
  double outlineWidth;
};

const std::vector<PackLook>& packLooks() {
  static const std::vector<PackLook> looks{
      {"pixelClassicLight", Qt::white, Qt::black, QColor(0, 120, 215), true, 2},
      {"pixelClassicDark", Qt::black, Qt::white, QColor(0, 170, 255), true, 2},
      {"halloweenJackO", QColor(255, 140, 20), QColor(40, 20, 0), QColor(255, 220, 60), true, 2},
      {"christmasPeppermint", Qt::white, QColor(200, 20, 40), QColor(30, 140, 60), true, 2},
      {"breezeLight", QColor(252, 252, 252), QColor(35, 38, 41), QColor(61, 174, 233), false, 2},
      {"breezeDark", QColor(35, 38, 41), QColor(239, 240, 241), QColor(61, 174, 233), false, 2},
      {"windowsLight", Qt::white, Qt::black, QColor(0, 120, 215), false, 1.6},
      {"windowsDark", Qt::black, Qt::white, QColor(0, 120, 215), false, 1.6},
      {"sorelaClassic", QColor(28, 28, 30), Qt::white, QColor(10, 132, 255), false, 2.4},
      {"sorelaIce", QColor(220, 240, 255), QColor(20, 60, 110), QColor(90, 200, 250), false, 2.4},
      {"sorelaAmber", QColor(255, 176, 40), QColor(70, 40, 0), QColor(255, 230, 150), false, 2.4},
      {"pallowOutline", QColor(255, 255, 255, 230), Qt::black, Qt::black, false, 3.2},
      {"tarrickBlack", Qt::black, Qt::white, QColor(128, 128, 128), true, 2},
      {"tarrickWhite", Qt::white, Qt::black, QColor(128, 128, 128), true, 2},
  };
  return looks;
}

// The tip at (5, 3) is the hotspot given for the arrow and help roles and for the notAllowed
// preview. Move them together.
QPainterPath arrowPath() {
  QPainterPath p;
  p.moveTo(5, 3);
  p.lineTo(5, 26);
  p.lineTo(10.5, 20.5);
  p.lineTo(14.5, 29);
  p.lineTo(18.5, 27.2);
  p.lineTo(14.6, 19);
  p.lineTo(22, 19);
  p.closeSubpath();
  return p;
}

// Turns open lines into a closed area, so they can be filled and outlined like the other shapes.
// Merging the overlaps keeps outlines from appearing where lines cross. Square caps add half the
// width at each end: a line from 6 to 26 with width 2.2 covers 4.9 to 27.1.
QPainterPath stroked(const QPainterPath& lines, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::SquareCap);
  stroker.setJoinStyle(Qt::MiterJoin);
  return stroker.createStroke(lines).simplified();
}

QPainterPath doubleArrow(double angleDegrees) {
  QPainterPath p;
  p.moveTo(16, 4);
  p.lineTo(22, 11);
  p.lineTo(18, 11);
  p.lineTo(18, 21);
  p.lineTo(22, 21);
  p.lineTo(16, 28);
  p.lineTo(10, 21);
  p.lineTo(14, 21);
  p.lineTo(14, 11);
  p.lineTo(10, 11);
  p.closeSubpath();
  // Qt applies the last call to a point first: move the centre to the origin, turn, move back.
  // With y pointing down a positive angle turns clockwise, so at 45 degrees the tip at (16, 4)
  // goes to about (24.5, 7.5), the upper right.
  QTransform turn;
  turn.translate(16, 16);
  turn.rotate(angleDegrees);
  turn.translate(-16, -16);
  return turn.map(p);
}

QPainterPath handPath(bool open) {
  QPainterPath p;
  p.addRoundedRect(QRectF(8, 14, 16, 13), 4, 4);
  double fingerTop = open ? 5 : 10;
  // The two outer fingers start 2 units lower than the middle ones: an open hand has tops at 7, 5,
  // 5 and 7. The last finger ends at 20.5 + 3.4 = 23.9, just within the palm's right edge at 24.
  for (int i = 0; i < 4; ++i) p.addRoundedRect(QRectF(8.5 + i * 4, fingerTop + (i == 0 || i == 3 ? 2 : 0), 3.4, 14), 1.7, 1.7);
  if (open) p.addRoundedRect(QRectF(3.5, 15, 8, 3.4), 1.7, 1.7);
  // Merging is needed for the fill too. Under the path's default odd-even rule, the areas where
  // fingers and palm overlap would stay empty.
  return p.simplified();
}

// A hand pointing up with its index finger, the tip at (6, 2).
QPainterPath pointingHandPath() {
  QPainterPath p;
  p.addRoundedRect(QRectF(4, 2, 4.4, 16), 2.2, 2.2);
  p.addRoundedRect(QRectF(4, 13, 15, 14), 4, 4);
  for (int i = 0; i < 3; ++i) p.addRoundedRect(QRectF(8.6 + i * 3.6, 11 + i, 3.4, 8), 1.7, 1.7);
  p.addRoundedRect(QRectF(1.5, 17, 6, 3.4), 1.7, 1.7);
  return p.simplified();
}

// The lens is centred on (13, 13), the hotspot of both zoom roles and the middle of their signs.
// The handle starts just outside the lens, but its square cap reaches back 2 units, so the two
// join into one body.
QPainterPath magnifier() {
  QPainterPath lens;
  lens.addEllipse(QPointF(13, 13), 8, 8);
  QPainterPath handle;
  handle.moveTo(19, 19);
  handle.lineTo(27, 27);
  return lens.united(stroked(handle, 4));
}

struct RoleDesign {
  InferredCursorType type;
  QPointF hotspot;  // design units
};

// The unknown kind has no entry, since a pack lookup answers it with the arrow. An entry added
// here also becomes an image and a manifest role in each pack written.
const std::vector<RoleDesign>& roles() {
  static const std::vector<RoleDesign> list{
      {InferredCursorType::arrow, {5, 3}},      {InferredCursorType::iBeam, {16, 16}},     {InferredCursorType::crosshair, {16, 16}},
      {InferredCursorType::waiting, {16, 16}},  {InferredCursorType::handOpen, {16, 10}},  {InferredCursorType::handClosed, {16, 14}},
      {InferredCursorType::pan, {16, 14}},      {InferredCursorType::resizeNS, {16, 16}},  {InferredCursorType::resizeEW, {16, 16}},
      {InferredCursorType::resizeNESW, {16, 16}}, {InferredCursorType::resizeNWSE, {16, 16}}, {InferredCursorType::move, {16, 16}},
      {InferredCursorType::notAllowed, {16, 16}}, {InferredCursorType::help, {5, 3}},      {InferredCursorType::zoomIn, {13, 13}},
      {InferredCursorType::zoomOut, {13, 13}},
  };
  return list;
}

// The filled body of a role and, drawn over it in the accent colour, its marks.
std::pair<QPainterPath, QPainterPath> roleShape(InferredCursorType type) {
  QPainterPath body, marks;
  switch (type) {
    case InferredCursorType::iBeam: {
      QPainterPath lines;
      lines.moveTo(16, 6);
      lines.lineTo(16, 26);
      lines.moveTo(12, 5);
      lines.lineTo(20, 5);
      lines.moveTo(12, 27);
      lines.lineTo(20, 27);
      body = stroked(lines, 2.2);
      break;
    }
    case InferredCursorType::crosshair: {
      QPainterPath lines;
      lines.moveTo(16, 4);
      lines.lineTo(16, 28);
      lines.moveTo(4, 16);
      lines.lineTo(28, 16);
      body = stroked(lines, 2.2);
      break;
    }
    case InferredCursorType::waiting: {
      QPainterPath ring;
      // Two circles in one path leave a hole under the odd-even fill, giving a ring between radius
      // 6 and radius 10.
      ring.addEllipse(QPointF(16, 16), 10, 10);
      ring.addEllipse(QPointF(16, 16), 6, 6);
      body = ring;
      QPainterPath quarter;
      quarter.moveTo(16, 16);
      // Qt measures arc angles counter-clockwise from three o'clock. Starting at 90 and sweeping
      // -90 therefore runs clockwise from the top to the right, and cutting out the hole leaves
      // that quarter of the ring.
      quarter.arcTo(QRectF(6, 6, 20, 20), 90, -90);
      quarter.closeSubpath();
      QPainterPath hole;
      hole.addEllipse(QPointF(16, 16), 6, 6);
      marks = quarter.subtracted(hole);
      break;
    }
    case InferredCursorType::handOpen: body = handPath(true); break;
    case InferredCursorType::handClosed: body = handPath(false); break;
    case InferredCursorType::pan: {
      body = handPath(false);
      QPainterPath lines;
      lines.moveTo(4, 8);
      lines.lineTo(8, 8);
      lines.moveTo(24, 8);
      lines.lineTo(28, 8);
      marks = stroked(lines, 1.6);
      break;
    }
    case InferredCursorType::resizeNS: body = doubleArrow(0); break;
    case InferredCursorType::resizeEW: body = doubleArrow(90); break;
    case InferredCursorType::resizeNESW: body = doubleArrow(45); break;
    case InferredCursorType::resizeNWSE: body = doubleArrow(-45); break;
    // Uniting the two arrows removes the edges inside the crossing, which would otherwise be
    // outlined.
    case InferredCursorType::move: body = doubleArrow(0).united(doubleArrow(90)); break;
    case InferredCursorType::notAllowed: {
      QPainterPath ring;
      ring.addEllipse(QPointF(16, 16), 11, 11);
      ring.addEllipse(QPointF(16, 16), 7.5, 7.5);
      QPainterPath slash;
      slash.moveTo(10.5, 10.5);
      slash.lineTo(21.5, 21.5);
      body = ring.united(stroked(slash, 3.2));
      // The marks repeat the whole body, so the accent covers the fill and the inner half of the
      // outline; only the outer half of the outline stays visible.
      marks = body;
      break;
    }
    case InferredCursorType::help: {
      body = arrowPath();
      QPainterPath badge;
      badge.addEllipse(QPointF(23, 23), 6, 6);
      body = body.united(badge);
      QPainterPath question;
      question.moveTo(21, 21);
      question.cubicTo(21, 18.5, 25, 18.5, 25, 21);
      question.cubicTo(25, 22.5, 23, 22.5, 23, 24);
      question.moveTo(23, 26.2);
      // The dot is a stroke 0.2 long. Its square caps stretch it to 1.5 by 1.3 units.
      question.lineTo(23, 26.4);
      marks = stroked(question, 1.3);
      break;
    }
    case InferredCursorType::zoomIn:
    case InferredCursorType::zoomOut: {
      body = magnifier();
      QPainterPath sign;
      sign.moveTo(9.5, 13);
      sign.lineTo(16.5, 13);
      if (type == InferredCursorType::zoomIn) {
        sign.moveTo(13, 9.5);
        sign.lineTo(13, 16.5);
      }
      marks = stroked(sign, 1.8);
      break;
    }
    // The arrow itself is drawn here, as is any kind without a case of its own.
    default: body = arrowPath(); break;
  }
  return {body, marks};
}

// The body filled and outlined in the look's colours, then its marks in the accent colour.
void paintShape(QPainter& painter, const PackLook& look, const QPainterPath& body, const QPainterPath& marks, double outlineWidth,
                Qt::PenJoinStyle join) {
  // The pen is centred on the path, so half the outline lies outside the body. Marks are painted
  // without a pen and keep exactly their own size.
  QPen outline(look.outline, outlineWidth);
  outline.setJoinStyle(join);
  painter.setPen(outline);
  painter.setBrush(look.fill);
  painter.drawPath(body);
  if (!marks.isEmpty()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.accent);
    painter.drawPath(marks);
  }
}

QImage drawRole(const PackLook& look, InferredCursorType type) {
  const int pixels = look.pixel ? static_cast<int>(designUnits) : smoothPixels;
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, !look.pixel);
  // The factor is 32 / 32 = 1 for pixel packs and 64 / 32 = 2 for smooth ones, so the shapes can
  // be written in design units for both.
  painter.scale(pixels / designUnits, pixels / designUnits);
  auto [body, marks] = roleShape(type);
  paintShape(painter, look, body, marks, look.outlineWidth, Qt::MiterJoin);
  // Painting must have ended before the next line replaces the image the painter works on.
  painter.end();
  // Fast transformation copies the nearest pixel, so each pixel becomes a 2 by 2 block and both
  // sorts of pack give 64-pixel files.
  if (look.pixel) image = image.scaled(smoothPixels, smoothPixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return image;
}

// The preview's own pointer: the pack design placed so its hotspot lands on the hotspot the rest
// of the application assumes for the kind, shrunk only as far as it must to stay inside the image.
QImage drawPreview(InferredCursorType type) {
  static const PackLook look{"preview", Qt::white, Qt::black, QColor(0, 122, 204), false, 1.5};
  auto [body, marks] = roleShape(type);
  // A kind that roles() does not list, and that no branch below handles, keeps the origin as its
  // hotspot.
  QPointF hotspot;
  for (const auto& role : roles())
    if (role.type == type) hotspot = role.hotspot;
  // Where the kind's hotspot sits at a corner, the pointer is drawn to point from it.
  if (type == InferredCursorType::handOpen) {
    body = pointingHandPath();
    hotspot = {6, 2};
  } else if (type == InferredCursorType::notAllowed) {
    QTransform badge;
    badge.translate(23, 23);
    badge.scale(0.45, 0.45);
    badge.translate(-16, -16);
    // The marks are taken from the ring and slash before the body is replaced by the arrow, so the
    // order counts. At 0.45 the ring's radius of 11 becomes 4.95, which fits the disc of radius
    // 6.5.
    marks = badge.map(body);
    QPainterPath disc;
    disc.addEllipse(QPointF(23, 23), 6.5, 6.5);
    body = arrowPath().united(disc);
    hotspot = {5, 3};
  } else if (type == InferredCursorType::pan) {
    // The motion marks close over the fist, so the hand keeps its size at the corner hotspot.
    QPainterPath lines;
    lines.moveTo(9.5, 7);
    lines.lineTo(12.5, 7);
    lines.moveTo(19.5, 7);
    lines.lineTo(22.5, 7);
    marks = stroked(lines, 1.6);
  }
  const Point unit = hotspotUnitPoint(type);
  // The unit point times 32 gives the place in the design square where the hotspot has to land.
  const QPointF target(unit.x * designUnits, unit.y * designUnits);
  const QRectF bounds = body.united(marks).boundingRect();
  double scale = 1;
  // Compares, for one side, the room between the target and the image edge with how far the shape
  // reaches that way from its hotspot. With 16 units of room and a reach of 20 the scale drops to
  // 16 / 20 = 0.8. Starting from 1 and taking the minimum means a shape is never enlarged, and a
  // side the shape does not reach sets no limit.
  auto fit = [&scale](double room, double extent) {
    if (extent > 0) scale = std::min(scale, room / extent);
  };
  fit(target.x(), hotspot.x() - bounds.left());
  fit(designUnits - target.x(), bounds.right() - hotspot.x());
  fit(target.y(), hotspot.y() - bounds.top());
  fit(designUnits - target.y(), bounds.bottom() - hotspot.y());

  QImage image(smoothPixels, smoothPixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Two pixels a point, so the image measures one design square in points.
  constexpr int dotsPerMeter = 5669;  // 144 dpi
  // 144 dots per inch over 0.0254 metres is about 5669 per metre. At 72 points an inch, 64 pixels
  // then measure 32 points.
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(smoothPixels / designUnits, smoothPixels / designUnits);
  // The painter applies these calls to a point in reverse: subtract the hotspot, shrink, then move
  // to the target. The hotspot itself becomes the origin before shrinking, so it lands on the
  // target at any scale.
  painter.translate(target);
  painter.scale(scale, scale);
  painter.translate(-hotspot);
  // The painter's scale also thins the pen. Dividing by it first keeps the outline at 1.5 design
  // units, or 3 pixels, however far the shape was shrunk.
  paintShape(painter, look, body, marks, look.outlineWidth / scale, Qt::RoundJoin);
  painter.end();
  return image;
}

std::string pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace

const std::vector<std::string>& builtInPackIdentifiers() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> list;
    for (const auto& look : packLooks()) list.push_back(look.id);
    return list;
  }();
  return ids;
}

// Stops at the first failure and returns false, leaving what was already written in place. Each
// manifest is written after its images, so in a new folder a pack that was cut short has no
// manifest.
bool writeBuiltInPacks(const std::filesystem::path& resourceFolder) {
  std::error_code error;
  const auto packs = resourceFolder / "CursorPacks";
  for (const auto& look : packLooks()) {
    const auto folder = packs / look.id;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    Json roleTable = Json::object();
    for (const auto& role : roles()) {
      // The name is both the manifest key and the file's stem. The loader turns the key back into
      // a kind, so the two conversions have to agree.
      const std::string name(toString(role.type));
      const std::string file = name + ".png";
      if (!writeFileAtomically(folder / file, pngBytes(drawRole(look, role.type)))) return false;
      roleTable[name] = Json{{"file", file},
                             {"hotspotX", role.hotspot.x() / designUnits},
                             {"hotspotY", role.hotspot.y() / designUnits},
                             {"width", designUnits},
                             {"height", designUnits}};
    }
    Json manifest{{"id", look.id}, {"sourceURL", "quillframe:built-in"}, {"sourceRevision", "1"}, {"roles", roleTable}};
    auto text = toPrettyJson(manifest);
    if (!text || !writeFileAtomically(folder / "manifest.json", *text)) return false;
  }
  std::filesystem::create_directories(packs / "Notices", error);
  if (error) return false;
  // The file name matters to the pack code, which lists files called notice.md ahead of other
  // notices.
  return writeFileAtomically(packs / "Notices" / "NOTICE.md",
                             "# Cursor artwork\n\nEvery cursor pack here is drawn by Quillframe's own code.\n")
      .has_value();
}

std::map<std::string, QImage> previewArtwork() {
  std::map<std::string, QImage> files;
  for (InferredCursorType type : allCases<InferredCursorType>()) {
    const auto name = assetDescriptor(type).filename;
    // Kinds may share a file name; the first in enumeration order supplies the image. Kinds
    // without a file name are passed over.
    if (name && !files.contains(*name)) files.emplace(*name, drawPreview(type));
  }
  return files;
}

// Returns the names written, in the map's sorted order. A failed write gives nothing at all,
// though earlier files stay in the folder.
std::optional<std::vector<std::string>> writePreviewArtwork(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, image] : previewArtwork()) {
    if (!writeFileAtomically(folder / name, pngBytes(image))) return std::nullopt;
    names.push_back(name);
  }
  return names;
}

}  // namespace qf::CursorPackPainter
