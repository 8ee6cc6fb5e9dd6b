// A batch of message texts made at one go (the articles of one file): the texts lie back to back
// in one buffer and the list holds where each one starts and how long it is. A batch costs two
// allocations however many messages it holds, where one string per message would cost one each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TMessageList {
 public:
  TMessageList() = default;
  TMessageList(std::initializer_list<std::string_view> messages) {
    for (std::string_view m : messages) Add(m);
  }

  size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  std::string_view operator[](size_t i) const { return {text_.data() + spans_[i].first, spans_[i].second}; }
  std::string_view back() const { return (*this)[spans_.size() - 1]; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;
    const_iterator(const TMessageList* list, size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }
    bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

   private:
    const TMessageList* list_;
    size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, spans_.size()}; }

  std::vector<std::string> ToStrings() const { return std::vector<std::string>(begin(), end()); }

  // Building. Text() is the buffer: a message is written at its end and closed with
  // CloseMessage(start), `start` being the buffer's size before the message was begun.
  std::string& Text() { return text_; }
  void CloseMessage(size_t start) { spans_.emplace_back(start, text_.size() - start); }
  void Add(std::string_view message) {
    const size_t start = text_.size();
    text_.append(message.data(), message.size());
    CloseMessage(start);
  }
  void Reserve(size_t bytes, size_t messages) {
    text_.reserve(bytes);
    spans_.reserve(messages);
  }
  // The same messages, last first.
  void Reverse() { std::reverse(spans_.begin(), spans_.end()); }

 private:
  std::string text_;
  std::vector<std::pair<size_t, size_t>> spans_;  // start in text_ and length of each message
};
