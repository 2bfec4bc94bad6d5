// The one error convention: a Result holds its value or an Error, and raising shares that Error.
#include "platform/Result.h"
#include "platform/AppError.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks how Result, Error and AppError pass a failure along. half() shows both ways into a
// Result: a plain int becomes the value, and a Failure around an Error becomes the failed state.
// The tests read these back through the bool test, the star and error(), and then check that
// value() on a failure throws an AppError with the same kind, message and detail. Results of void
// and of a type that can only be moved follow the same convention.
Result<int> half(int n)
{
    if (n % 2 != 0)
        return Failure{
            Error{Error::Kind::Configuration, QStringLiteral("奇数です: %1").arg(n), {}}};
    return n / 2;
}

} // namespace

TEST(Result, HoldsItsValueOrItsError)
{
    const Result<int> value = half(42);
    // ASSERT and not EXPECT, because the lines below read a value that a failed Result does not
    // have.
    ASSERT_TRUE(value);
    EXPECT_TRUE(value.has_value());
    EXPECT_EQ(*value, 21);
    EXPECT_EQ(value.value(), 21);

    // 7 leaves a remainder of 1, so half() takes the failure branch and puts the number into the
    // message.
    const Result<int> odd = half(7);
    ASSERT_FALSE(odd);
    EXPECT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error().kind, Error::Kind::Configuration);
    EXPECT_EQ(odd.error().text(), QStringLiteral("奇数です: 7"));
    EXPECT_TRUE(odd.error().detail.isEmpty());
}

TEST(Result, ValueOfAFailureRaisesTheSameError)
{
    const Result<QString> failed = Result<QString>::failure(
        Error{Error::Kind::Unreachable, QStringLiteral("商品マスタのサーバーに接続できません"),
              QStringLiteral("connection refused")});
    try {
        (void)failed.value();
        // FAIL returns from the test and throws nothing here, so the handler below does not
        // swallow it.
        FAIL() << "value() of a failure returned";
    } catch (const AppError& raised) {
        EXPECT_EQ(raised.error().kind, Error::Kind::Unreachable);
        EXPECT_EQ(raised.message(), QStringLiteral("商品マスタのサーバーに接続できません"));
        EXPECT_EQ(raised.error().detail, QStringLiteral("connection refused"));
        // what() gives the message as narrow characters. EXPECT_STREQ compares the contents, where
        // EXPECT_EQ would compare two pointers.
        EXPECT_STREQ(raised.what(), "商品マスタのサーバーに接続できません");
    }
}

TEST(Result, VoidSaysOnlyWhetherItWorked)
{
    // A default-constructed Result<void> means success, so there is no value to pass in.
    const Result<void> done;
    EXPECT_TRUE(done);
    EXPECT_NO_THROW(done.value());

    const Result<void> refused = Result<void>::failure(
        Error{Error::Kind::Refused, QStringLiteral("別の入れ替えが実行中です"), {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::Refused);
    // value() has nothing to return here, but calling it still matters: it turns the failure into
    // an exception.
    EXPECT_THROW(refused.value(), AppError);
}

TEST(Result, MovesAValueThatCannotBeCopied)
{
    Result<std::unique_ptr<int>> held = std::make_unique<int>(5);
    ASSERT_TRUE(held);
    EXPECT_EQ(**held, 5);
    // The move makes value() run on an rvalue, which lets the pointer leave the Result. A
    // unique_ptr cannot be copied, so held gives up its pointer here.
    const std::unique_ptr<int> taken = std::move(held).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 5);

    Result<std::unique_ptr<int>> reset = std::make_unique<int>(6);
    // The arrow reaches the unique_ptr inside, so this empties the pointer and not the Result. The
    // Result stays a success, because its truth tells whether it failed and not whether the value
    // it holds is null.
    reset->reset();
    EXPECT_TRUE(reset);
    EXPECT_EQ(*reset, nullptr);
}

// "file: reason" is what the user is shown; the system's reason alone stays apart from it.
TEST(Error, KeepsTheShownCauseAndTheSystemsTextApart)
{
    // onFile() joins the path and the reason into the shown text and keeps the reason alone as the
    // detail. The errors built with braces keep both texts as given, even where the reason already
    // stands inside the message.
    const struct
    {
        Error error;
        QString text;
        QString detail;
    } cases[] = {
        {Error::onFile(Error::Kind::FileSystem,
                       QStringLiteral("/srv/pos/PendrikBAK/20191001023001"),
                       QStringLiteral("Permission denied")),
         QStringLiteral("/srv/pos/PendrikBAK/20191001023001: Permission denied"),
         QStringLiteral("Permission denied")},
        {Error{Error::Kind::Engine, QStringLiteral("商品マスタの更新（database is locked）: x.DB"),
               QStringLiteral("database is locked")},
         QStringLiteral("商品マスタの更新（database is locked）: x.DB"),
         QStringLiteral("database is locked")},
        {Error{Error::Kind::Refused, QStringLiteral("別の入れ替えが実行中です"), {}},
         QStringLiteral("別の入れ替えが実行中です"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.detail, c.detail);
        // Raised, it shows the same text, and keeps the kind and the detail.
        const AppError raised(c.error);
        EXPECT_EQ(raised.message(), c.text);
        EXPECT_EQ(raised.error().kind, c.error.kind);
        EXPECT_EQ(raised.error().detail, c.detail);
    }
    // A message alone, as the goods master's engines raise it: the text is shown unchanged.
    const AppError plain(QStringLiteral("商品マスタ x.DB が開かれていません"));
    EXPECT_EQ(plain.message(), QStringLiteral("商品マスタ x.DB が開かれていません"));
    EXPECT_TRUE(plain.error().detail.isEmpty());
}
