/*
 * Builds a warning row and an error line once, then only changes their text and visibility. The
 * constructor creates the widgets, leaves them hidden and wires the two buttons to the caller's
 * callbacks. From then on showReview is the way in: it derives from a review and an optional error
 * which labels to fill and show. The widget keeps no copy of either, so a click changes nothing on
 * screen until showReview is called again.
 */
#include "app/ExportAudioReviewNotice.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace qf {

namespace {

// The same colour as the row's background, rgba(255,149,0,26), which lays it on at about a tenth
// of full opacity; change both together.
constexpr const char* kOrange = "#ff9500";

QLabel* makeLabel(QWidget* parent, const char* name, const QString& style) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  // Plain text keeps Qt from reading markup in a file name or message, so a name holding "<b>"
  // shows as written.
  label->setTextFormat(Qt::PlainText);
  if (!style.isEmpty()) label->setStyleSheet(style);
  return label;
}

// A speaker with a warning mark from the desktop's icon theme, else the style's warning sign,
// drawn in orange.
QPixmap warningPixmap(const QWidget* widget) {
  // Twice the style's small icon size: a 16 pixel style gives a 32 pixel mark.
  const int side = widget->style()->pixelMetric(QStyle::PM_SmallIconSize) * 2;
  QIcon icon = QIcon::fromTheme(QStringLiteral("audio-volume-muted-blocking"));
  if (icon.isNull()) icon = widget->style()->standardIcon(QStyle::SP_MessageBoxWarning);
  QPixmap pixmap = icon.pixmap(side, side);
  QPainter painter(&pixmap);
  // SourceIn keeps the icon's own alpha and replaces its colour, so the fill tints the shape and
  // leaves the transparent surroundings clear.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), QColor(QLatin1String(kOrange)));
  return pixmap;
}

}  // namespace

ExportAudioReviewNotice::ExportAudioReviewNotice(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("exportAudioReview"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  notice_ = new QFrame(this);
  notice_->setObjectName(QStringLiteral("exportAudioReviewNotice"));
  notice_->setAccessibleName(QStringLiteral("Review audio from the last export"));
  // The selector matches the object name set above, which keeps the background off the labels and
  // buttons inside the frame; renaming the frame means changing it here too.
  notice_->setStyleSheet(QStringLiteral("#exportAudioReviewNotice { background: rgba(255,149,0,26); border-radius: 6px; }"));
  auto* row = new QHBoxLayout(notice_);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->setAlignment(Qt::AlignTop);

  auto* icon = new QLabel(notice_);
  icon->setObjectName(QStringLiteral("exportAudioReviewNotice.icon"));
  icon->setPixmap(warningPixmap(this));
  icon->setAlignment(Qt::AlignTop);
  row->addWidget(icon, 0, Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->setSpacing(4);
  auto* headline = makeLabel(notice_, "exportAudioReviewNotice.headline", QStringLiteral("font-weight: 600;"));
  headline->setText(QStringLiteral("Review audio from the last export"));
  QFont headlineFont = headline->font();
  // Sizes scale from the label's own font: at 10 points the headline gets 11 and the file name
  // below 8.5.
  headlineFont.setPointSizeF(headlineFont.pointSizeF() * 1.1);
  headline->setFont(headlineFont);
  const QString secondary = QStringLiteral("color: palette(placeholder-text);");
  fileName_ = makeLabel(notice_, "exportAudioReviewNotice.fileName", secondary);
  QFont caption = fileName_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  fileName_->setFont(caption);
  health_ = makeLabel(notice_, "exportAudioReviewNotice.health", QString());
  noticeError_ = makeLabel(notice_, "exportAudioReviewNotice.error", secondary);
  text->addWidget(headline);
  text->addWidget(fileName_);
  text->addWidget(health_);
  text->addWidget(noticeError_);
  row->addLayout(text, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* listen = new QPushButton(QStringLiteral("Listen to Export"), notice_);
  listen->setObjectName(QStringLiteral("exportAudioReviewNotice.listen"));
  auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), notice_);
  dismiss->setObjectName(QStringLiteral("exportAudioReviewNotice.dismiss"));
  buttons->addWidget(listen);
  buttons->addWidget(dismiss);
  row->addLayout(buttons);
  connect(listen, &QPushButton::clicked, this, [this] {
    // Either callback may be left empty; calling an empty std::function would throw.
    if (actions_.listen) actions_.listen();
  });
  connect(dismiss, &QPushButton::clicked, this, [this] {
    if (actions_.dismiss) actions_.dismiss();
  });
  outer->addWidget(notice_);

  // A child of the outer widget, not of the frame, so it can show while the frame is hidden.
  aloneError_ = makeLabel(this, "exportAudioReviewError", secondary);
  outer->addWidget(aloneError_);

  notice_->hide();
  noticeError_->hide();
  aloneError_->hide();
  // An explicit hide, so showing the parent does not bring up an empty notice before showReview
  // has asked for one.
  QWidget::hide();
}

QString ExportAudioReviewNotice::exportedFileName(const std::string& exportURL) {
  const QUrl url(QString::fromStdString(exportURL));
  return url.fileName(QUrl::FullyDecoded);
}

void ExportAudioReviewNotice::setText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

// An error goes to exactly one of two labels: under the notice when the review needs attention,
// else to the one standing alone. With neither a notice nor an error the whole widget hides and
// takes no room in its layout. Labels not in use keep their old text, which is harmless as they
// are hidden and refilled before they show again.
void ExportAudioReviewNotice::showReview(const std::optional<ExportAudioReview>& review, const std::optional<std::string>& error) {
  const bool notice = review && review->needsAttention();
  const QString message = error ? QString::fromStdString(*error) : QString();
  if (notice) {
    setText(fileName_, exportedFileName(review->exportURL));
    setText(health_, QString::fromStdString(review->userMessage()));
    setText(noticeError_, message);
  } else {
    setText(aloneError_, message);
  }
  // Visibility follows whether an error is present, not its text, so an empty message still shows
  // its label. The outer widget comes last, once its children are settled.
  noticeError_->setVisible(notice && error.has_value());
  notice_->setVisible(notice);
  aloneError_->setVisible(!notice && error.has_value());
  setVisible(notice || error.has_value());
}

}  // namespace qf
