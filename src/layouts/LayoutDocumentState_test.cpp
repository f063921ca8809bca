/*
 * Checks the presentation rules and the layout document's validation, JSON form and edits on small
 * documents built from shared test helpers. An edit leaves the document it is called on unchanged,
 * so one document can serve several edits in a test, and chained steps work on the copy the last
 * step returned. Errors are often compared whole, kind plus id, which fixes which check runs first
 * when an input breaks two rules. Random ids stand for unknown sections and formats, and the tests
 * share no mutable state.
 */
#include "layouts/LayoutDocumentState.h"
#include "layouts/LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qf {
namespace {

using Error = LayoutDocumentState::ValidationError;
using test::document;
using test::presentation;
using test::section;
using test::variant;
// Non-finite inputs need their own cases because every ordered comparison with NaN is false, so a
// check written as "reject if too small or too large" would let it through.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The rows start from a default spec and change only what they name. The accepted rows show that
// the defaults are valid, so a rejected row fails because of its own change.
TEST(PresentationSpec, ValueCheckTable) {
  struct Case {
    const char* name;
    // A plain function pointer works because the lambdas capture nothing; they can still use nan
    // and inf, which are namespace-scope constants.
    void (*change)(PresentationSpec&);
    bool valid;
  };
  // The split fraction accepts both ends of 0.1 to 0.9 and is checked even when the mode shows no
  // split. Negative zero compares equal to 0, so it passes as a lower bound for padding and
  // roundness, while a camera size of 0 does not.
  const Case cases[] = {
      {"fraction 0.1", [](PresentationSpec& p) { p.splitFraction = 0.1; }, true},
      {"fraction 0.9", [](PresentationSpec& p) { p.splitFraction = 0.9; }, true},
      {"fraction 0.09 in screen mode", [](PresentationSpec& p) { p.splitFraction = 0.09; }, false},
      {"fraction 0.91", [](PresentationSpec& p) { p.splitFraction = 0.91; }, false},
      {"scale 0.99", [](PresentationSpec& p) { p.screenScale = 0.99; }, false},
      {"scale 100", [](PresentationSpec& p) { p.presenterScale = 100; }, true},
      {"camera size 0", [](PresentationSpec& p) { p.cameraSettings.sizePercent = 0; }, false},
      {"padding and roundness 0", [](PresentationSpec& p) { p.cameraSettings.paddingPercent = p.cameraSettings.roundnessPercent = -0.0; }, true},
      {"padding 1.5", [](PresentationSpec& p) { p.cameraSettings.paddingPercent = 1.5; }, false},
      {"focal (1, 0)", [](PresentationSpec& p) { p.screenFocalPoint = {1, 0}; }, true},
      {"focal (1.0001, 0)", [](PresentationSpec& p) { p.screenFocalPoint = {1.0001, 0}; }, false},
      {"focal NaN", [](PresentationSpec& p) { p.presenterFocalPoint = {nan, 0.5}; }, false},
      {"infinite scale", [](PresentationSpec& p) { p.screenScale = inf; }, false},
  };
  for (const auto& c : cases) {
    PresentationSpec p;
    c.change(p);
    EXPECT_EQ(p.isValid(), c.valid) << c.name;
  }
}

// A following section borrows the base's camera style, but whether the camera is on comes from the
// section's own mode and hidden flag.
TEST(PresentationSpec, ResolvingFollowsTheBaseCameraStyle) {
  LayoutVariant v = variant("Wide", LayoutMode::floating);
  v.basePresentation.cameraSettings.sizePercent = 0.4;
  v.basePresentation.cameraSettings.alignment = AlignmentPosition::topRight;
  Uuid id = Uuid::random();
  EXPECT_EQ(v.resolvedPresentation(id), v.basePresentation);

  // The entry switches its camera off on purpose: the resolved value is still on, so it cannot
  // have been copied from the entry.
  PresentationSpec entry = presentation(LayoutMode::floating);
  entry.cameraStyleFollowsDefault = true;
  entry.cameraSettings.isEnabled = false;
  v.sectionPresentations[id] = entry;
  PresentationSpec resolved = v.resolvedPresentation(id);
  EXPECT_EQ(resolved.cameraSettings.sizePercent, 0.4);
  EXPECT_EQ(resolved.cameraSettings.alignment, AlignmentPosition::topRight);
  EXPECT_TRUE(resolved.cameraSettings.isEnabled);
  // Resolving clears the follow switch to no value, not to false, so a resolved presentation no
  // longer points back at the base.
  EXPECT_FALSE(resolved.cameraStyleFollowsDefault.has_value());

  // These edits go to the stored entry, and the presentation is resolved anew after each. The base
  // stays the same, so the switch to a disabled camera comes from screen mode first and from the
  // hidden flag second.
  v.sectionPresentations[id].mode = LayoutMode::screen;
  EXPECT_FALSE(v.resolvedPresentation(id).cameraSettings.isEnabled);
  v.sectionPresentations[id].mode = LayoutMode::floating;
  v.sectionPresentations[id].cameraHidden = true;
  EXPECT_FALSE(v.resolvedPresentation(id).cameraSettings.isEnabled);

  // No section: the base exactly as stored, its own switch kept.
  v.basePresentation.cameraStyleFollowsDefault = true;
  EXPECT_EQ(v.resolvedPresentation(std::nullopt).cameraStyleFollowsDefault, true);
}

// Under fill framing, a presenter focal point at the exact centre is raised to y 0.35. A point
// moved even to 0.5001 counts as chosen and is kept, and fit framing keeps the centre.
TEST(PresentationSpec, EffectiveFocalPointAndMode) {
  PresentationSpec p = presentation(LayoutMode::split);
  p.presenterFraming = LayoutFraming::fill;
  EXPECT_EQ(p.effectivePresenterFocalPoint(), (Point{0.5, 0.35}));
  p.presenterFocalPoint = {0.5, 0.5001};
  EXPECT_EQ(p.effectivePresenterFocalPoint(), (Point{0.5, 0.5001}));
  p.presenterFocalPoint = {0.5, 0.5};
  p.presenterFraming = LayoutFraming::fit;
  EXPECT_EQ(p.effectivePresenterFocalPoint(), (Point{0.5, 0.5}));
  p.cameraHidden = true;
  EXPECT_EQ(p.effectiveMode(), LayoutMode::screen);
  // The automatic ratio treats a height below 1 as 1, so 1920 by 0.5 gives 1920 and not 3840. A
  // fixed ratio ignores the size: 4 / 5 = 0.8 even for an empty one.
  EXPECT_DOUBLE_EQ(aspect(LayoutRatioID::automatic, {1920, 0.5}), 1920);
  EXPECT_DOUBLE_EQ(aspect(LayoutRatioID::portrait4x5, {}), 0.8);
}

TEST(PresentationSpec, DefaultFloatsOnlyWithAnEnabledCameraAndATrack) {
  CameraSettings camera;
  EXPECT_EQ(PresentationSpec::defaultFromSettings(camera, true).mode, LayoutMode::floating);
  EXPECT_EQ(PresentationSpec::defaultFromSettings(camera, false).mode, LayoutMode::screen);
  camera.isEnabled = false;
  EXPECT_EQ(PresentationSpec::defaultFromSettings(camera, true).mode, LayoutMode::screen);
}

// Covers the document's validation rules one by one, along with the id each error carries and the
// text shown for it.
TEST(LayoutDocumentState, ValidationCasesAndMessages) {
  LayoutVariant first = variant("Wide");
  LayoutVariant second = variant("Tall");
  // Section a ends where b starts, which is no overlap because ends are exclusive. The third
  // section starts at 4, inside a.
  LayoutSection a = section(0, 5), b = section(5, 9), overlapping = section(4, 9);

  // Sections may be stored out of time order.
  EXPECT_TRUE(document({b, a}, {first}).validate());

  auto versioned = document({}, {first});
  for (std::int64_t version : {0, 2}) {
    versioned.version = version;
    auto result = versioned.validate();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::unsupportedVersion(version));
    EXPECT_EQ(result.error().errorDescription(),
              "This project's layouts were saved by a newer Quillframe (layout version " + std::to_string(version) + ").");
  }

  // Only the kind is compared, as a document without formats has no format id to expect.
  auto empty = document({}, {});
  ASSERT_FALSE(empty.validate());
  EXPECT_EQ(empty.validate().error().kind, Error::Case::invalidVariant);
  EXPECT_EQ(empty.validate().error().errorDescription(), "A format has invalid framing values.");

  auto unknownSelection = document({}, {first});
  unknownSelection.selectedVariantID = LayoutVariantID::random();
  EXPECT_EQ(unknownSelection.validate().error(), Error::invalidVariant(*unknownSelection.selectedVariantID));

  // Both stored orders blame a, the section that starts first: in time order its end, 5, lies past
  // the next start, 4. The error therefore does not depend on how the sections are stored.
  for (auto order : {std::vector{overlapping, a}, std::vector{a, overlapping}}) {
    auto result = document(order, {first}).validate();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::invalidSection(a.id));
    EXPECT_EQ(result.error().errorDescription(), "A layout section has an invalid time range.");
  }
  // Each section's own range is checked before overlaps. The sections 3 to 3 and 1 to infinity
  // also start inside a, so an overlap check run first would have named a instead.
  for (auto bad : {section(3, 3), section(-1, 2), section(1, inf)})
    EXPECT_EQ(document({a, bad}, {first}).validate().error(), Error::invalidSection(bad.id));

  // The bad fraction is in the second format, yet the error carries the id of the document's first
  // format. The id therefore does not locate the failing format.
  second.basePresentation.splitFraction = 0.95;
  EXPECT_EQ(document({}, {first, second}).validate().error(), Error::invalidVariant(first.id));

  // A presentation keyed by a section the document lacks makes it invalid, so an edit that drops a
  // section id must drop the entries stored under it too.
  LayoutVariant orphan = variant("Orphan");
  orphan.sectionPresentations[Uuid::random()] = presentation(LayoutMode::camera);
  EXPECT_EQ(document({a}, {first, orphan}).validate().error(), Error::invalidVariant(first.id));
}

// A section may end exactly at the duration, so 10.5 passes where 10 fails. With no sections there
// is nothing to exceed it, and a duration of negative zero is accepted.
TEST(LayoutDocumentState, ValidationWithinADuration) {
  LayoutSection a = section(0, 5), b = section(5, 10.5);
  auto d = document({a, b}, {variant("Wide")});
  EXPECT_EQ(d.validateWithinDuration(10).error(), Error::invalidSection(b.id));
  EXPECT_TRUE(d.validateWithinDuration(10.5));
  EXPECT_EQ(d.validateWithinDuration(-1).error(), Error::invalidSection(a.id));
  // A NaN duration must fail, not slip through a false comparison. Only the kind is fixed here,
  // not which section gets named.
  auto nanResult = d.validateWithinDuration(nan);
  ASSERT_FALSE(nanResult);
  EXPECT_EQ(nanResult.error().kind, Error::Case::invalidSection);
  EXPECT_TRUE(document({}, {variant("Wide")}).validateWithinDuration(-0.0));
}

// Optional fields are set explicitly and the sections are stored out of order, so a field dropped
// or a list sorted on the way would break the final equality.
TEST(LayoutDocumentState, EncodeDecodeRoundTripKeepsEveryField) {
  LayoutSection a = section(0, 4.25), b = section(6, 9.5);
  LayoutVariant v = variant("Wide", LayoutMode::floating);
  PresentationSpec entry = presentation(LayoutMode::split);
  entry.cameraHidden = false;
  entry.cameraStyleFollowsDefault = true;
  entry.splitAxis = LayoutSplitAxis::horizontal;
  entry.splitFraction = 0.35;
  entry.screenFocalPoint = {0.25, 0.75};
  entry.transition = LayoutTransition::fadeThroughBackground;
  v.sectionPresentations[b.id] = entry;
  auto original = document({b, a}, {v, variant("Tall", LayoutMode::camera, LayoutRatioID::vertical9x16)});
  original.selectedVariantID = original.variants[1].id;
  original.revision = 41;

  Json json = original;
  // The section map is written as one flat array in which key and value alternate: the id is at
  // index 0 and its presentation at index 1.
  EXPECT_EQ(json["variants"][0]["sectionPresentations"][0], b.id.toString());
  EXPECT_EQ(json["selectedVariantID"]["rawValue"], original.variants[1].id.rawValue.toString());
  EXPECT_EQ(json["variants"][1]["ratio"], "vertical9x16");
  // An unset optional is left out of the JSON while an explicit false is written, which keeps the
  // two apart after decoding.
  EXPECT_FALSE(json["variants"][0]["basePresentation"].contains("cameraHidden"));
  EXPECT_EQ(json["variants"][0]["sectionPresentations"][1]["cameraHidden"], false);

  // Going through text also tests number formatting: values such as 0.35 must come back as exactly
  // the same double.
  auto text = toCompactJson(json);
  ASSERT_TRUE(text);
  auto decoded = layoutDocumentFromJson(*parseJson(*text));
  ASSERT_TRUE(decoded) << decoded.error().decoding.message();
  EXPECT_EQ(*decoded, original);
}

// Revision, sections and selection may be absent and then read as 0, empty and the first format.
// Version and formats are given in the smallest document, and each failure below changes a copy of
// it in one place.
TEST(LayoutDocumentState, DecodingDefaultsAndFailures) {
  LayoutVariant v = variant("Wide");
  Json minimal{{"version", 1}, {"variants", Json::array({Json(v)})}};
  auto decoded = layoutDocumentFromJson(minimal);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->revision, 0u);
  EXPECT_TRUE(decoded->sections.empty());
  EXPECT_EQ(decoded->selectedVariantID, v.id);

  // This document decodes but fails validation, so the validation part of the error is set. That
  // is how a reader tells a newer version from damaged data.
  Json newer = minimal;
  newer["version"] = 2;
  auto refused = layoutDocumentFromJson(newer);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().validation);
  EXPECT_EQ(*refused.error().validation, Error::unsupportedVersion(2));

  // An unknown mode name fails the whole decode instead of falling back to a default, and so does
  // a presentation without its split fraction.
  Json badMode = minimal;
  badMode["variants"][0]["basePresentation"]["mode"] = "pictureInPicture";
  EXPECT_FALSE(layoutDocumentFromJson(badMode));
  Json missingKey = minimal;
  missingKey["variants"][0]["basePresentation"].erase("splitFraction");
  EXPECT_FALSE(layoutDocumentFromJson(missingKey));
  Json wrongType = minimal;
  wrongType["variants"][0]["name"] = 3;
  EXPECT_FALSE(layoutDocumentFromJson(wrongType));
  Json withoutVariants{{"version", 1}};
  EXPECT_FALSE(layoutDocumentFromJson(withoutVariants));

  // A decoded presentation without "cameraHidden" differs from one with false.
  PresentationSpec absent;
  Json withFalse = absent;
  withFalse["cameraHidden"] = false;
  EXPECT_NE(*PresentationSpec::decode(withFalse), *PresentationSpec::decode(Json(absent)));
}

// Removing a section must also erase its presentation in every format, or the result would fail
// validation with an orphaned entry.
TEST(LayoutDocumentState, RemovingSectionsAndAddingFormats) {
  LayoutSection a = section(0, 5), b = section(5, 10);
  LayoutVariant first = variant("Wide"), second = variant("Tall");
  first.sectionPresentations[a.id] = presentation(LayoutMode::camera);
  second.sectionPresentations[a.id] = presentation(LayoutMode::split);
  auto d = document({a, b}, {first, second});

  auto removed = d.removingSection(a.id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->revision, d.revision + 1);
  EXPECT_TRUE(removed->variants[0].sectionPresentations.empty());
  EXPECT_TRUE(removed->variants[1].sectionPresentations.empty());
  Uuid unknown = Uuid::random();
  EXPECT_EQ(d.removingSection(unknown).error(), Error::missingSection(unknown));

  // A format id already in use is refused. A new format goes to the end of the list and becomes
  // the selected one.
  EXPECT_EQ(d.addingVariant(first).error(), Error::invalidVariant(first.id));
  LayoutVariant third = variant("Square");
  auto added = d.addingVariant(third);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->variants.back(), third);
  EXPECT_EQ(added->selectedVariantID, third.id);

  // The revision is unsigned, so adding one to its largest value wraps to 0 and the edit still
  // succeeds. A higher revision is therefore newer only as long as no wrap lies between.
  d.revision = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(d.removingSection(b.id)->revision, 0u);
}

// Covers the edits that write, clear, spread and detach presentations, including which error wins
// when several apply.
TEST(LayoutDocumentState, PresentationEdits) {
  LayoutSection a = section(0, 5), b = section(5, 10);
  LayoutVariant first = variant("Wide", LayoutMode::floating), second = variant("Tall");
  second.sectionPresentations[a.id] = presentation(LayoutMode::camera);
  auto d = document({a, b}, {first, second});

  Uuid unknown = Uuid::random();
  EXPECT_EQ(d.settingPresentation(presentation(LayoutMode::split), first.id, unknown).error(), Error::missingSection(unknown));
  // The value is checked before the format is looked up: an invalid presentation for an unknown
  // format reports an invalid format, and only a valid one gets as far as the missing format
  // error.
  PresentationSpec invalid;
  invalid.splitFraction = 2;
  auto unknownVariant = LayoutVariantID::random();
  EXPECT_EQ(d.settingPresentation(invalid, unknownVariant, std::nullopt).error(), Error::invalidVariant(unknownVariant));
  EXPECT_EQ(d.settingPresentation(presentation(LayoutMode::split), unknownVariant, std::nullopt).error(),
            Error::missingVariant(unknownVariant));

  // The first format was given no entry for b, yet clearing it succeeds and still raises the
  // revision.
  auto cleared = d.removingSectionPresentation(first.id, b.id);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->revision, d.revision + 1);

  auto everywhere = d.applyingPresentationToAllSections(presentation(LayoutMode::camera), first.id);
  ASSERT_TRUE(everywhere);
  EXPECT_EQ(everywhere->variants[0].basePresentation.mode, LayoutMode::camera);
  EXPECT_EQ(everywhere->variants[1], second);

  // Detach, change the base camera, then follow again.
  PresentationSpec following = presentation(LayoutMode::floating);
  // After detaching, the new base size of 0.5 does not reach section a, which stays at 0.25.
  // Following again makes it resolve to 0.5.
  following.cameraStyleFollowsDefault = true;
  auto withEntry = d.settingPresentation(following, first.id, a.id);
  ASSERT_TRUE(withEntry);
  auto detached = withEntry->detachingCameraStyle(first.id, a.id);
  ASSERT_TRUE(detached);
  PresentationSpec newBase = detached->variants[0].basePresentation;
  newBase.cameraSettings.sizePercent = 0.5;
  auto rebased = detached->settingPresentation(newBase, first.id, std::nullopt);
  ASSERT_TRUE(rebased);
  EXPECT_EQ(rebased->variants[0].resolvedPresentation(a.id).cameraSettings.sizePercent, 0.25);
  auto followed = rebased->followingDefaultCameraStyle(first.id, a.id);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->variants[0].resolvedPresentation(a.id).cameraSettings.sizePercent, 0.5);

  // Section b has no entry and already uses the base, so there is nothing to switch. The document
  // comes back equal, with its revision not raised, unlike the clearing edit above.
  auto unchanged = d.followingDefaultCameraStyle(first.id, b.id);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, d);
}

// Placing 5 to 15 over 0 to 10 and 10 to 20 gives four pieces: 0 to 5, 5 to 10, 10 to 15 and 15 to
// 20. The old boundary at 10 survives inside the placed range.
TEST(LayoutDocumentState, PlacingASectionCutsTheOnesItOverlaps) {
  LayoutSection a = section(0, 10), b = section(10, 20);
  LayoutVariant first = variant("Wide"), second = variant("Tall");
  first.sectionPresentations[a.id] = presentation(LayoutMode::camera);
  first.sectionPresentations[b.id] = presentation(LayoutMode::floating);
  second.sectionPresentations[a.id] = presentation(LayoutMode::split);
  auto d = document({a, b}, {first, second});
  Uuid given = Uuid::random();
  PresentationSpec placed = presentation(LayoutMode::split);
  placed.splitFraction = 0.3;

  auto result = d.insertingSection({{first.id, placed}}, given, 5, 15);
  ASSERT_TRUE(result) << result.error().errorDescription();
  ASSERT_EQ(result->sections.size(), 4u);
  const auto& s = result->sections;
  EXPECT_EQ(s[0].sourceStart, 0);
  EXPECT_EQ(s[0].sourceEnd, 5);
  // The given id goes to the first piece of the placed range. The piece left of it gets a new id
  // instead of keeping a's.
  EXPECT_NE(s[0].id, a.id);
  EXPECT_EQ(s[1].id, given);
  EXPECT_NE(s[2].id, b.id);
  EXPECT_EQ(s[3].sourceEnd, 20);
  // The placed presentation covers both middle pieces in the format it was given for. The other
  // format was not named, so its pieces inherit from the section they were cut from: split from a,
  // and no entry from b, which had none.
  const auto& wide = result->variants[0].sectionPresentations;
  const auto& tall = result->variants[1].sectionPresentations;
  EXPECT_EQ(wide.at(s[0].id).mode, LayoutMode::camera);
  EXPECT_EQ(wide.at(s[1].id), placed);
  EXPECT_EQ(wide.at(s[2].id), placed);
  EXPECT_EQ(wide.at(s[3].id).mode, LayoutMode::floating);
  EXPECT_EQ(tall.at(s[1].id).mode, LayoutMode::split);
  EXPECT_FALSE(tall.contains(s[2].id));

  // A range that matches an existing section exactly cuts nothing, so b keeps its id and the id
  // passed in goes unused.
  auto exact = d.insertingSection({{first.id, placed}}, Uuid::random(), 10, 20);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->sections[1].id, b.id);

  // Rounding noise snaps onto the boundary; a millisecond does not.
  auto snapped = d.insertingSection({}, Uuid::random(), 10 + 1e-15, 20);
  // The start is the next double above 10, about 1.8e-15 away. Without snapping it would split b
  // and leave a third section too short to see.
  ASSERT_TRUE(snapped);
  EXPECT_EQ(snapped->sections.size(), 2u);
  auto sliver = d.insertingSection({}, Uuid::random(), 10.001, 20);
  ASSERT_TRUE(sliver);
  EXPECT_EQ(sliver->sections.size(), 3u);

  // A presentation for a format the document lacks is refused, and again the error names the
  // document's first format, not the unknown one.
  auto unknown = d.insertingSection({{LayoutVariantID::random(), placed}}, Uuid::random(), 1, 2);
  EXPECT_EQ(unknown.error(), Error::invalidVariant(first.id));
  EXPECT_EQ(d.insertingSection({}, Uuid::random(), 3, 3).error(), Error::invalidRange());
  EXPECT_EQ(d.insertingSection({}, Uuid::random(), 3, nan).error().errorDescription(),
            "End must come after Start, and both must stay inside the recording.");

  // Both variables are reassigned inside the call so that their ids match the new document. The
  // earlier document holds its own copies and is not affected.
  auto gap = document({section(0, 2), section(8, 10)}, {first = variant("Wide"), second = variant("Tall")});
  // The range 3 to 6 touches no section, so it is added whole between the two. The format without
  // a given presentation gets no entry, as there is no cut section to inherit from.
  auto inGap = gap.insertingSection({{first.id, placed}}, given, 3, 6);
  ASSERT_TRUE(inGap);
  EXPECT_EQ(inGap->sections[1].id, given);
  EXPECT_TRUE(inGap->variants[1].sectionPresentations.empty());
}

TEST(LayoutDocumentState, MovingSectionEdgesAndFormatEdits) {
  LayoutSection a = section(0, 5), b = section(5, 8), c = section(9, 12);
  LayoutVariant first = variant("Wide"), second = variant("Tall");
  auto d = document({c, b, a}, {first, second});

  // An edge shared by two sections moves for both: when a grows to 6, b starts at 6 as well. The
  // result is also in time order, though the input was stored last to first.
  auto moved = d.settingSectionRange(a.id, 0, 6);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->sections[0].id, a.id);
  EXPECT_EQ(moved->sections[1].sourceStart, 6);
  // A gap from 8 to 9 separates b from c, so c's start does not follow. Ending b at 10 then
  // overlaps c and fails validation.
  auto pastGap = d.settingSectionRange(b.id, 5, 10);
  EXPECT_EQ(pastGap.error().kind, Error::Case::invalidSection);
  EXPECT_EQ(d.settingSectionRange(b.id, 6, 5).error(), Error::invalidRange());

  // The last-format rule is checked before the id is looked up, so even an unknown id gets this
  // error.
  auto single = document({}, {first});
  EXPECT_EQ(single.removingVariant(LayoutVariantID::random()).error(), Error::cannotRemoveLastVariant());
  EXPECT_EQ(single.removingVariant(first.id).error().errorDescription(), "A project needs at least one format.");
  auto removed = d.removingVariant(first.id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->selectedVariantID, second.id);

  // A name of only whitespace is refused before the format is looked up, hence no missing format
  // error. An accepted name is stored as given, with its outer spaces.
  EXPECT_EQ(d.renamingVariant(LayoutVariantID::random(), " \n\t").error().kind, Error::Case::invalidVariant);
  auto renamed = d.renamingVariant(second.id, "  Story  ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->variants[1].name, "  Story  ");
  auto missing = LayoutVariantID::random();
  EXPECT_EQ(d.selectingVariant(missing).error().errorDescription(), "The selected format no longer exists.");
  EXPECT_EQ(d.selectingVariant(first.id)->revision, d.revision + 1);
}

// At 1.0 the tolerance is 8 steps of 2^-52, the spacing of doubles there: 8 steps still match and
// 9 do not.
TEST(LayoutDocumentState, ApproximateEqualityAbsorbsOnlyRoundingNoise) {
  EXPECT_TRUE(LayoutDocumentState::isApproximatelyEqual(1.0, 1.0 + 8 * std::ldexp(1.0, -52)));
  EXPECT_FALSE(LayoutDocumentState::isApproximatelyEqual(1.0, 1.0 + 9 * std::ldexp(1.0, -52)));
  // Infinity needs care, as a tolerance scaled by it would be infinite and match everything. Two
  // equal infinities must still match, although their difference is NaN.
  EXPECT_FALSE(LayoutDocumentState::isApproximatelyEqual(inf, 1e308));
  EXPECT_TRUE(LayoutDocumentState::isApproximatelyEqual(inf, inf));
  EXPECT_EQ(LayoutDocumentState::snappedBoundary(0.1 + 0.2, {0.3, 0.30000000000000004}), 0.30000000000000004);
  EXPECT_EQ(LayoutDocumentState::snappedBoundary(0.3 + 1e-17, {0.3}), 0.3);
  // With no candidate within rounding distance the time is returned unchanged.
  EXPECT_EQ(LayoutDocumentState::snappedBoundary(5.001, {5.0}), 5.001);
}

}  // namespace
}  // namespace qf
